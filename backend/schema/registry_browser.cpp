/*
 * Turns operations on a schema registry's subjects into HTTP requests, and the JSON answers into
 * result structures or errors. The common path is ask, which sends through the RegistryClient,
 * turns a status outside 2xx into an error with failure_of and parses the rest. Where a status
 * needs its own judgement, such as a 404 that is no failure, the code calls send directly.
 * Registering runs the compatibility check first, and a permanent deletion is preceded by a soft
 * one. No state is kept between calls; only listing runs threads, which share a slot per subject
 * and the first failure.
 */
#include "registry_browser.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace ravlin {
namespace {

using json = nlohmann::json;

// How many subjects' newest versions are asked for at once when listing.
constexpr size_t kListWorkers = 8;

// A subject named a/b becomes /subjects/a%2Fb, so a slash in the name cannot split the path. The
// client sends the path as given, so this is the one place where the name gets encoded.
std::string subject_path(const std::string& subject) {
  return "/subjects/" + encode_path_segment(subject);
}

// Without a version the path ends in the word latest, which lets the registry pick the newest one
// in a single request.
std::string version_path(const SubjectVersionName& at) {
  return subject_path(at.subject) + "/versions/" +
         (at.version ? std::to_string(*at.version) : std::string("latest"));
}

std::string version_words(const std::string& subject, std::optional<int32_t> version) {
  return version ? "version " + std::to_string(*version) + " of subject '" + subject + "'"
                 : "subject '" + subject + "'";
}

// The argument value names what the error concerns: the subject when one is given, otherwise the
// registry's URL.
Error registry_error(const RegistryClient& registry, ErrorKind kind, std::string message,
                     std::string code, const std::string& subject = {}) {
  Error e{kind, std::move(message)};
  e.code = std::move(code);
  e.values.argument = subject.empty() ? registry.url() : subject;
  return e;
}

// The registry's own account of a refusal: its message, or the body when it gave none.
std::string registry_said(const RegistryReply& reply) {
  // With exceptions switched off, a body that is not JSON parses to a discarded value; is_object
  // is then false and the raw body is used.
  json body = json::parse(reply.body, nullptr, false);
  std::string said = body.is_object() && body.contains("message") && body["message"].is_string()
                         ? body["message"].get<std::string>()
                         : reply.body;
  // The text ends up inside a one-line sentence, so line breaks become spaces. Anything past 300
  // bytes is cut, or a whole HTML error page would fill the message.
  for (char& c : said)
    if (c == '\n' || c == '\r') c = ' ';
  if (said.size() > 300) said = said.substr(0, 300) + "…";
  return said;
}

// The registry's own error number, finer than the HTTP status. 0 stands for a body that is no JSON
// object or has no integer error_code, so callers can compare the result without further checks.
int registry_code(const RegistryReply& reply) {
  json body = json::parse(reply.body, nullptr, false);
  auto code = body.is_object() ? body.find("error_code") : body.end();
  return body.is_object() && code != body.end() && code->is_number_integer() ? code->get<int>() : 0;
}

// A status other than success, as an error about `what` ("subject 'orders-value'").
Error failure_of(const RegistryClient& registry, const RegistryReply& reply,
                 const std::string& subject, std::optional<int32_t> version) {
  std::string said = registry_said(reply);
  switch (reply.status) {
    case 404: {
      // The registry's codes tell a missing subject from a missing version of one.
      bool subject_missing = registry_code(reply) == 40401 || !version;
      // With version 7 asked for, code 40401 names the subject as missing and any other code names
      // version 7 of it. With no version asked for, the subject is named whatever the code.
      std::string missing =
          subject_missing ? "subject '" + subject + "'" : version_words(subject, version);
      return registry_error(registry, ErrorKind::NotFound,
                            "The schema registry has no " + missing + " (" + said + ").",
                            subject_missing ? "schema_subject_unknown" : "schema_version_unknown",
                            subject);
    }
    case 409:
      return registry_error(
          registry, ErrorKind::Refused,
          "The schema registry refused the change to subject '" + subject + "': " + said,
          "schema_refused", subject);
    case 400:
    case 422:
      return registry_error(
          registry, ErrorKind::BadRequest,
          "The schema registry refused the schema for subject '" + subject + "': " + said,
          "schema_invalid", subject);
    // Anything else, such as a 500, is put down to the registry and not to the subject, so no
    // subject is passed and the error's argument becomes the URL.
    default:
      return registry_error(registry, ErrorKind::Unavailable,
                            "The schema registry at " + registry.url() + " answered HTTP " +
                                std::to_string(reply.status) + ": " + said,
                            "registry_failed");
  }
}

// A 2xx answer's body as JSON, or why it is not the JSON a registry gives.
Result<json> answer_json(const RegistryClient& registry, const RegistryReply& reply) {
  json body = json::parse(reply.body, nullptr, false);
  if (body.is_discarded())
    return registry_error(registry, ErrorKind::Unavailable,
                          "The address " + registry.url() +
                              " answered, but not as a schema registry (the answer is not JSON).",
                          "registry_not_a_registry");
  // Any valid JSON passes here, be it an object, an array or a number; checking the shape is left
  // to the caller.
  return body;
}

// Sends, checks the status and parses. The subject and version only word a failure and do not
// shape the request, so they must match what the path names. A 404 comes back as an error of kind
// NotFound, which callers can test for.
Result<json> ask(const RegistryClient& registry, const std::string& method, const std::string& path,
                 const std::string& subject, std::optional<int32_t> version = std::nullopt,
                 const std::string& body = {}) {
  auto reply = registry.send(method, path, body);
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status >= 300)
    return failure_of(registry, *reply, subject, version);
  return answer_json(registry, *reply);
}

// Reads a member without ever failing on its shape: a missing member, a null or a value of the
// wrong type gives the fallback. On a value that is not an object, find returns end, so that gives
// the fallback too.
template <class T>
T member_or(const json& object, const char* name, T fallback) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

// Entries that are not objects are skipped, but an object lacking a member is kept, with an empty
// string or version 0 in its place. A missing or non-array list gives no references.
std::vector<SchemaReference> references_of(const json& entry) {
  std::vector<SchemaReference> references;
  auto list = entry.find("references");
  if (list == entry.end() || !list->is_array()) return references;
  for (const json& r : *list) {
    if (!r.is_object()) continue;
    references.push_back(
        {member_or<std::string>(r, "name", ""),
         {member_or<std::string>(r, "subject", ""), member_or<int32_t>(r, "version", 0)}});
  }
  return references;
}

// What the registry leaves out is filled from the question: the subject asked for, and the version
// asked for or 0 when that was the latest. The type is read before the text is formatted, because
// pretty_schema depends on it.
SchemaVersion version_of(const json& entry, const SubjectVersionName& asked) {
  SchemaVersion v;
  v.subject = member_or<std::string>(entry, "subject", asked.subject);
  v.version = member_or<int32_t>(entry, "version", asked.version.value_or(0));
  v.id = member_or<int32_t>(entry, "id", 0);
  // The registry leaves the type out for Avro, its first and default kind.
  v.type = member_or<std::string>(entry, "schemaType", "AVRO");
  v.text = member_or<std::string>(entry, "schema", "");
  v.pretty = pretty_schema(v.type, v.text);
  v.references = references_of(entry);
  return v;
}

// The request body shared by the compatibility check, the lookup by text and the registration, so
// all three judge the same schema. References are added only when there are some.
std::string schema_body(const NewSchema& schema) {
  json body{{"schema", schema.text}, {"schemaType", schema.type}};
  if (!schema.references.empty()) {
    json references = json::array();
    for (const auto& r : schema.references)
      references.push_back(
          {{"name", r.name}, {"subject", r.schema.subject}, {"version", r.schema.version}});
    body["references"] = references;
  }
  return body.dump();
}

// The compatibility level a config answer names; registries differ in the member's name.
std::string level_of(const json& config) {
  // compatibilityLevel wins when both members are present; an answer with neither gives an empty
  // string.
  std::string level = member_or<std::string>(config, "compatibilityLevel", "");
  return level.empty() ? member_or<std::string>(config, "compatibility", "") : level;
}

}  // namespace

// Protobuf source is not JSON and comes back untouched, as does any other text that does not
// parse, so the caller still has something to show.
std::string pretty_schema(const std::string& type, const std::string& text) {
  if (type == "PROTOBUF") return text;
  // In the order written: an Avro record reads name, then type, then fields.
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return text;
  // Indents by two spaces and keeps non-ASCII characters as they are. The replace handler
  // substitutes invalid UTF-8, where the default one would throw.
  return parsed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<SubjectSummary>> list_subjects(const RegistryClient& registry) {
  auto names = ask(registry, "GET", "/subjects", "");
  if (!names) return names.error();
  if (!names->is_array())
    return registry_error(registry, ErrorKind::Unavailable,
                          "The address " + registry.url() +
                              " answered, but not as a schema registry (no subject list).",
                          "registry_not_a_registry");
  std::vector<std::string> subjects;
  for (const json& name : *names)
    if (name.is_string()) subjects.push_back(name.get<std::string>());
  std::sort(subjects.begin(), subjects.end());

  // One slot per subject, in the sorted order of the names. Workers may finish in any order and
  // the list still comes out by name; a slot left empty marks a subject to leave out.
  std::vector<std::optional<SubjectSummary>> found(subjects.size());
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::optional<Error> failure;
  auto work = [&] {
    // The atomic increment hands each index to exactly one worker. Workers that find nothing left
    // push the counter past the end, which the comparison catches.
    for (size_t i; (i = next++) < subjects.size();) {
      {
        // Once one worker has failed, the others finish the request they are in and take no
        // further subject, since the whole listing will be an error anyway.
        std::lock_guard lock(failure_mutex);
        if (failure) return;
      }
      auto latest = ask(registry, "GET", version_path({subjects[i], std::nullopt}), subjects[i]);
      if (!latest) {
        // A subject deleted since the list was read is simply left out.
        if (latest.error().kind == ErrorKind::NotFound) continue;
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = latest.error();
        return;
      }
      SchemaVersion v = version_of(*latest, {subjects[i], std::nullopt});
      // No lock is needed: this worker alone holds index i, and the vector is not resized while
      // the threads run.
      found[i] = SubjectSummary{subjects[i], v.type, v.version, v.id};
    }
  };
  std::vector<std::thread> workers;
  // Counting starts at 1 because the calling thread works too: 20 subjects give 7 threads plus the
  // caller, 3 give 2 plus the caller, and 0 or 1 give none.
  for (size_t w = 1; w < std::min(kListWorkers, subjects.size()); ++w) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  // Read without the mutex, which is sound only because every worker has been joined above.
  if (failure) return *failure;
  std::vector<SubjectSummary> list;
  for (auto& summary : found)
    if (summary) list.push_back(std::move(*summary));
  return list;
}

// Sorts the version numbers ascending, whatever order the registry gave them in; entries that are
// not integers are dropped.
Result<SubjectVersions> subject_versions(const RegistryClient& registry,
                                         const std::string& subject) {
  auto list = ask(registry, "GET", subject_path(subject) + "/versions", subject);
  if (!list) return list.error();
  SubjectVersions versions{subject, {}};
  if (list->is_array())
    for (const json& v : *list)
      if (v.is_number_integer()) versions.versions.push_back(v.get<int32_t>());
  std::sort(versions.versions.begin(), versions.versions.end());
  return versions;
}

// The version goes to ask as well as into the path, so that a 404 can be worded as a missing
// version and not just a missing subject.
Result<SchemaVersion> schema_version(const RegistryClient& registry, const SubjectVersionName& at) {
  auto entry = ask(registry, "GET", version_path(at), at.subject, at.version);
  if (!entry) return entry.error();
  if (!entry->is_object())
    return registry_error(registry, ErrorKind::Unavailable,
                          "The schema registry's answer for " +
                              version_words(at.subject, at.version) + " holds no schema.",
                          "registry_failed");
  return version_of(*entry, at);
}

Result<CompatibilityLevels> compatibility_levels(const RegistryClient& registry,
                                                 const std::string& subject) {
  auto global = ask(registry, "GET", "/config", "");
  if (!global) return global.error();
  CompatibilityLevels levels{subject, "", level_of(*global)};
  // An empty subject asks for the global level alone and saves the second request.
  if (subject.empty()) return levels;
  // Some registries answer 404 for a subject without a level of its own; others answer the
  // global level whatever defaultToGlobal says. A subject level equal to the global one is
  // therefore shown as following it, which is how it behaves either way.
  auto own =
      registry.send("GET", "/config/" + encode_path_segment(subject) + "?defaultToGlobal=false");
  if (!own) return own.error();
  if (own->status == 404) return levels;
  if (own->status < 200 || own->status >= 300)
    return failure_of(registry, *own, subject, std::nullopt);
  auto config = answer_json(registry, *own);
  if (!config) return config.error();
  levels.subject_level = level_of(*config);
  // With a global level of BACKWARD, a subject answering BACKWARD ends up with an empty
  // subject_level, while one answering FULL keeps FULL.
  if (levels.subject_level == levels.global_level) levels.subject_level.clear();
  return levels;
}

// Lists the subject's versions first, because there is nothing to compare with when it has none. A
// 404 there means a new subject and is no failure. Otherwise the schema is tested against the
// latest version only.
Result<CompatibilityVerdict> check_compatibility(const RegistryClient& registry,
                                                 const NewSchema& schema) {
  auto versions = registry.send("GET", subject_path(schema.subject) + "/versions");
  if (!versions) return versions.error();
  bool has_versions = false;
  if (versions->status >= 200 && versions->status < 300) {
    json list = json::parse(versions->body, nullptr, false);
    has_versions = list.is_array() && !list.empty();
  } else if (versions->status != 404) {
    return failure_of(registry, *versions, schema.subject, std::nullopt);
  }
  if (!has_versions) return CompatibilityVerdict{true, {}, true};
  auto verdict =
      ask(registry, "POST",
          "/compatibility" + subject_path(schema.subject) + "/versions/latest?verbose=true",
          schema.subject, std::nullopt, schema_body(schema));
  if (!verdict) return verdict.error();
  CompatibilityVerdict answer;
  // An answer without a boolean is_compatible counts as incompatible, so an unclear verdict stops
  // register_schema.
  answer.compatible = member_or<bool>(*verdict, "is_compatible", false);
  auto messages = verdict->find("messages");
  if (messages != verdict->end() && messages->is_array())
    for (const json& m : *messages)
      answer.reasons.push_back(m.is_string() ? m.get<std::string>() : m.dump());
  return answer;
}

// Up to four steps in fixed order: compatibility check, lookup by text, registration and, if the
// version is still unknown, a second lookup. An incompatible schema returns before anything is
// sent that could change the subject.
Result<RegisteredSchema> register_schema(const RegistryClient& registry, const NewSchema& schema) {
  auto verdict = check_compatibility(registry, schema);
  if (!verdict) return verdict.error();
  if (!verdict->compatible) {
    std::string why;
    for (const auto& reason : verdict->reasons) why += (why.empty() ? "" : "; ") + reason;
    return registry_error(registry, ErrorKind::Refused,
                          "The schema is not compatible with subject '" + schema.subject +
                              "', so it was not registered" + (why.empty() ? "." : ": " + why),
                          "schema_incompatible", schema.subject);
  }
  // The same text again makes no new version: the registry answers the one it has.
  auto existing = registry.send("POST", subject_path(schema.subject), schema_body(schema));
  if (!existing) return existing.error();
  // This has to be learned before the registration below, after which the lookup would find the
  // text in either case. A status other than 200 just means it was not there yet.
  bool already = existing->status == 200;
  auto made = ask(registry, "POST", subject_path(schema.subject) + "/versions", schema.subject,
                  std::nullopt, schema_body(schema));
  if (!made) return made.error();
  RegisteredSchema registered{member_or<int32_t>(*made, "id", 0),
                              member_or<int32_t>(*made, "version", 0), already};
  if (registered.version == 0) {
    // Most registries answer only the id: the version is found by the text.
    auto found = ask(registry, "POST", subject_path(schema.subject), schema.subject, std::nullopt,
                     schema_body(schema));
    if (!found) return found.error();
    registered.version = member_or<int32_t>(*found, "version", 0);
  }
  return registered;
}

// Deletes one version, or the whole subject when no version is given. The soft deletion is sent in
// both modes, and the permanent one follows it only if asked for.
Result<std::vector<int32_t>> delete_schema(const RegistryClient& registry,
                                           const SchemaDeletion& deletion) {
  std::string path = deletion.version ? subject_path(deletion.subject) + "/versions/" +
                                            std::to_string(*deletion.version)
                                      : subject_path(deletion.subject);
  auto soft = registry.send("DELETE", path);
  if (!soft) return soft.error();
  std::vector<int32_t> deleted;
  // Takes both answer forms: a single number, as 3, or an array, as [1,2,3].
  auto note = [&](const json& answer) {
    if (answer.is_number_integer()) deleted.push_back(answer.get<int32_t>());
    if (answer.is_array())
      for (const json& v : answer)
        if (v.is_number_integer()) deleted.push_back(v.get<int32_t>());
  };
  bool soft_done = soft->status >= 200 && soft->status < 300;
  if (soft_done) {
    auto answer = answer_json(registry, *soft);
    if (answer) note(*answer);
  }
  if (!deletion.permanent) {
    if (!soft_done) return failure_of(registry, *soft, deletion.subject, deletion.version);
    return deleted;
  }
  // What was soft-deleted before refuses a second soft deletion (404 from some registries, 409
  // from others, both with the registry's code 40406); the permanent one then finds it.
  bool soft_before = soft->status == 404 || registry_code(*soft) == 40406;
  if (!soft_done && !soft_before)
    return failure_of(registry, *soft, deletion.subject, deletion.version);
  // If the soft deletion got a 404 because the subject does not exist at all, this request fails
  // in turn and its error is the one reported.
  auto hard = ask(registry, "DELETE", path + "?permanent=true", deletion.subject, deletion.version);
  if (!hard) return hard.error();
  // The permanent answer replaces the soft one; keeping both would list versions 1 and 2 as 1, 2,
  // 1, 2.
  deleted.clear();
  note(*hard);
  return deleted;
}

}  // namespace ravlin
