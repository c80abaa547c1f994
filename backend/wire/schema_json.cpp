/*
 * Turns the JSON bodies of schema registry calls into typed requests, and the registry's answers
 * back into JSON. Each request reader takes the cluster first, through registry_cluster, so a
 * connection without a registry URL is refused before the subject is looked at. The version,
 * new-schema and deletion readers start from read_registry_request and add their own members. A
 * reader stops at the first problem and returns it as the error, so the caller gets a complete
 * request or none. The to_json overloads format what they are given and keep no state.
 */
#include "schema_json.h"

#include <limits>

namespace ravlin {
namespace {

using json = Json;

// Reads the whole connection, not just its registry part, so empty bootstrap servers or an unknown
// security protocol also fail a registry call.
Result<ClusterConnection> registry_cluster(const json& body) {
  if (!body.is_object()) return bad_request("The request body must be a JSON object.");
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  // read_schema_registry has already trimmed the URL and leaves it empty when none was sent, so a
  // blank "  " arrives here as "" and the search gives npos.
  if (cluster->schema_registry.url.find_first_not_of(" \t") == std::string::npos)
    return coded(bad_request("This connection names no schema registry; add its URL to the "
                             "connection's profile first."),
                 "registry_url_missing");
  return cluster;
}

// Absent, null and "" all come back as an empty string; a caller that must tell them apart cannot
// use this. A value of another type is an error, not a default.
Result<std::string> optional_string(const json& body, const char* member) {
  auto it = body.find(member);
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return bad_request(std::string("Member '") + member + "' must be a string.");
  return it->get<std::string>();
}

// Takes a JSON boolean alone: 1 or "true" is refused, which matters because the flag read here
// chooses a permanent deletion.
Result<bool> optional_flag(const json& body, const char* member) {
  auto it = body.find(member);
  if (it == body.end() || it->is_null()) return false;
  if (!it->is_boolean())
    return bad_request(std::string("Member '") + member + "' must be true or false.");
  return it->get<bool>();
}

// The range 1 to the int32 maximum makes the narrowing cast lossless. Absence is the inner empty
// optional; a bad value such as 0 is the outer error.
Result<std::optional<int32_t>> optional_version(const json& body) {
  auto version = read_integer(body, "version", true, 1, std::numeric_limits<int32_t>::max());
  if (!version) return version.error();
  return *version ? std::optional<int32_t>(int32_t(**version)) : std::nullopt;
}

// Keeps the order sent and any repeated entries. One bad entry fails the whole list.
Result<std::vector<SchemaReference>> read_references(const json& body) {
  std::vector<SchemaReference> references;
  auto it = body.find("references");
  if (it == body.end() || it->is_null()) return references;
  if (!it->is_array()) return bad_request("Member 'references' must be an array.");
  for (size_t i = 0; i < it->size(); ++i) {
    const json& r = (*it)[i];
    std::string where = "references[" + std::to_string(i) + "]";
    if (!r.is_object()) return bad_request("Member '" + where + "' must be an object.");
    auto name = read_name(r, "name");
    // The index counts from 0: a second entry without a name reads "In references[1]: The request
    // is missing the member 'name'."
    if (!name) return bad_request("In " + where + ": " + name.error().message);
    auto subject = read_name(r, "subject");
    if (!subject) return bad_request("In " + where + ": " + subject.error().message);
    // Not nullable, unlike the request's own version: a reference must pin one, and the double
    // dereference below relies on that.
    auto version = read_integer(r, "version", false, 1, std::numeric_limits<int32_t>::max());
    if (!version) return bad_request("In " + where + ": " + version.error().message);
    references.push_back({*name, {*subject, int32_t(**version)}});
  }
  return references;
}

// Starting from json::array() makes an empty list come out as [] rather than null.
json references_json(const std::vector<SchemaReference>& references) {
  json list = json::array();
  for (const auto& r : references)
    list.push_back(
        {{"name", r.name}, {"subject", r.schema.subject}, {"version", r.schema.version}});
  return list;
}

}  // namespace

Result<RegistryRequest<SubjectName>> read_registry_request(const Json& body) {
  auto cluster = registry_cluster(body);
  if (!cluster) return cluster.error();
  auto subject = read_name(body, "subject");
  if (!subject) return subject.error();
  return RegistryRequest<SubjectName>{std::move(*cluster), {std::move(*subject)}};
}

// Uses optional_string where read_registry_request uses read_name, so an empty subject is accepted
// here.
Result<RegistryRequest<SubjectName>> read_compatibility_request(const Json& body) {
  auto cluster = registry_cluster(body);
  if (!cluster) return cluster.error();
  auto subject = optional_string(body, "subject");
  if (!subject) return subject.error();
  return RegistryRequest<SubjectName>{std::move(*cluster), {std::move(*subject)}};
}

Result<RegistryRequest<SubjectVersionName>> read_schema_version_request(const Json& body) {
  auto named = read_registry_request(body);
  if (!named) return named.error();
  auto version = optional_version(body);
  if (!version) return version.error();
  return RegistryRequest<SubjectVersionName>{std::move(named->cluster),
                                             {std::move(named->request.subject), *version}};
}

Result<RegistryRequest<NewSchema>> read_new_schema_request(const Json& body) {
  auto named = read_registry_request(body);
  if (!named) return named.error();
  NewSchema schema;
  schema.subject = std::move(named->request.subject);
  auto type = optional_string(body, "schemaType");
  if (!type) return type.error();
  // Absent, null or "" becomes AVRO. The comparison below is case-sensitive, so "avro" is refused.
  schema.type = type->empty() ? "AVRO" : *type;
  if (schema.type != "AVRO" && schema.type != "PROTOBUF" && schema.type != "JSON")
    return bad_request("Member 'schemaType' must be AVRO, PROTOBUF or JSON, not '" + schema.type +
                       "'.");
  auto text = optional_string(body, "schema");
  if (!text) return text.error();
  // A missing or null schema was read as "", so it is reported here as empty, like one of blanks
  // alone. Other text is stored untrimmed.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos)
    return coded(bad_request("The schema is empty; enter the schema's text."), "schema_empty");
  schema.text = std::move(*text);
  auto references = read_references(body);
  if (!references) return references.error();
  schema.references = std::move(*references);
  return RegistryRequest<NewSchema>{std::move(named->cluster), std::move(schema)};
}

Result<RegistryRequest<SchemaDeletion>> read_schema_deletion_request(const Json& body) {
  auto named = read_registry_request(body);
  if (!named) return named.error();
  SchemaDeletion deletion;
  deletion.subject = std::move(named->request.subject);
  auto version = optional_version(body);
  if (!version) return version.error();
  deletion.version = *version;
  auto permanent = optional_flag(body, "permanent");
  if (!permanent) return permanent.error();
  deletion.permanent = *permanent;
  if (deletion.permanent) {
    // Read for permanent deletions alone. An absent confirm reads as "", which cannot match
    // because read_name refused an empty subject. The match is exact: "orders " does not confirm
    // "orders".
    auto confirm = optional_string(body, "confirm");
    if (!confirm) return confirm.error();
    // A permanent deletion cannot be undone: the name typed again guards against a slip.
    if (*confirm != deletion.subject)
      return coded(bad_request("A permanent deletion needs the subject's name typed in 'confirm' "
                               "exactly as it is ('" +
                               deletion.subject + "')."),
                   "schema_confirm_mismatch");
  }
  return RegistryRequest<SchemaDeletion>{std::move(named->cluster), std::move(deletion)};
}

Json to_json(const std::vector<SubjectSummary>& subjects) {
  json list = json::array();
  for (const auto& s : subjects)
    list.push_back({{"subject", s.subject},
                    {"schemaType", s.type},
                    {"latestVersion", s.latest_version},
                    {"latestId", s.latest_id}});
  return json{{"subjects", list}};
}

Json to_json(const SubjectVersions& versions) {
  return json{{"subject", versions.subject}, {"versions", versions.versions}};
}

Json to_json(const SchemaVersion& v) {
  return json{{"subject", v.subject},
              {"version", v.version},
              {"id", v.id},
              {"schemaType", v.type},
              {"schema", v.text},
              {"pretty", v.pretty},
              {"references", references_json(v.references)}};
}

Json to_json(const CompatibilityLevels& levels) {
  json answer{{"global", levels.global_level}};
  // Without a subject the answer has just `global`. With one, subjectLevel is null when the
  // subject has no level of its own: global BACKWARD and no own level give effective BACKWARD,
  // while an own level FULL gives effective FULL.
  if (!levels.subject.empty()) {
    answer["subject"] = levels.subject;
    answer["subjectLevel"] =
        levels.subject_level.empty() ? json(nullptr) : json(levels.subject_level);
    answer["effective"] = levels.subject_level.empty() ? levels.global_level : levels.subject_level;
  }
  return answer;
}

Json to_json(const CompatibilityVerdict& verdict) {
  return json{{"compatible", verdict.compatible},
              {"firstVersion", verdict.first_version},
              {"reasons", verdict.reasons}};
}

Json to_json(const RegisteredSchema& registered) {
  return json{{"id", registered.id},
              {"version", registered.version},
              {"alreadyRegistered", registered.already_registered}};
}

}  // namespace ravlin
