/*
 * Converts request JSON into typed records and typed results into answer JSON. parse_body turns
 * text into a value after limiting its depth and number size; a read_ function then fills a
 * request member by member and returns the first error it meets. Those readers share helpers for
 * strings, bounded integers, names and the cluster, so the same mistake gets the same wording
 * across requests. The to_json and error_json overloads build the answers. Record keys, values and
 * headers may hold any bytes, so they are sent as displayable text, with Base64 beside it where
 * the text cannot carry them exactly.
 */
#include "wire_json.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

namespace ravlin {
namespace {

using json = Json;

// Integers, unsigned and floating numbers share the default branch. wrong_type puts this in its
// message in place of the value, so a password sent as a number is not echoed back.
std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a number";
  }
}

Error wrong_type(const std::string& member, const char* expected, const json& got) {
  return bad_request("Member '" + member + "' must be " + expected + ", not " + kind_of(got) + ".");
}

Error missing(const std::string& member) {
  return bad_request("The request is missing the member '" + member + "'.");
}

// On success this returns a copy of the body, but the callers here use it just to learn whether
// the check passed and go on reading their own reference. Without the check an array would be
// reported as missing a member, since find on a value that is not an object gives end().
Result<json> require_object(const json& body, const std::string& what) {
  if (!body.is_object()) return bad_request("The " + what + " must be a JSON object.");
  return body;
}

// A string member; absent or null reads as `fallback` when one is given.
Result<std::string> string_member(const json& obj, const std::string& name,
                                  const std::optional<std::string>& fallback) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) {
    if (fallback) return *fallback;
    // Without a fallback, an explicit null is not called missing. It goes on to the type check and
    // is reported as "must be a string, not null".
    if (it == obj.end()) return missing(name);
  }
  if (!it->is_string()) return wrong_type(name, "a string", *it);
  return it->get<std::string>();
}

// An integer member within [lo, hi]. JSON numbers like 3.0 count as integers; 3.5 does not.
Result<std::optional<int64_t>> integer_member(const json& obj, const std::string& name,
                                              bool nullable, int64_t lo, int64_t hi) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) {
    if (nullable) return std::optional<int64_t>{};
    // A required integer sent as null counts as missing, unlike a required string.
    return missing(name);
  }
  auto out_of_range = [&] {
    return bad_request("Member '" + name + "' must be between " + std::to_string(lo) + " and " +
                       std::to_string(hi) + ", not " + it->dump() + ".");
  };
  int64_t value = 0;
  // This test comes first because the library's is_number_integer is true for unsigned values too.
  // 9223372036854775808 would wrap to a negative number as int64_t, so it is compared as unsigned
  // before the cast. `hi` must not be negative, or its own cast would wrap.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > uint64_t(hi)) return out_of_range();
    value = int64_t(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    value = it->get<int64_t>();
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    // Numbers with a fraction or exponent arrive as doubles: 3.0 and 1e3 equal their truncation
    // and pass as 3 and 1000, while 3.5 is refused.
    if (std::trunc(d) != d) return bad_request("Member '" + name + "' must be a whole number.");
    // Beyond 2^63 the conversion to an integer is undefined.
    if (!(d >= -0x1p63 && d < 0x1p63)) return out_of_range();
    value = int64_t(d);
  } else {
    return wrong_type(name, "a whole number", *it);
  }
  // The branches above merely make sure the value fits in int64_t; the lower bound, and the upper
  // one for signed and floating input, are applied here.
  if (value < lo || value > hi) return out_of_range();
  return std::optional<int64_t>(value);
}

// As an upper bound together with a lower bound of 0 or 1, this makes the callers' casts to
// int32_t lossless.
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// `member` is the JSON name used when the value is missing or of the wrong type; `label` opens the
// sentence when it is empty. Nothing is trimmed, so a name of one space passes.
Result<std::string> non_empty_name(const json& obj, const char* member, const char* label) {
  auto value = string_member(obj, member, std::nullopt);
  if (!value) return value.error();
  if (value->empty()) return bad_request(std::string(label) + " must not be empty.");
  return value;
}

// Text, or the exact bytes from `<name>Base64` when that member is present.
Result<std::optional<std::string>> text_or_bytes(const json& obj, const std::string& where,
                                                 const std::string& name, bool nullable) {
  // The Base64 member wins when both are sent, and the plain one is then not even checked for its
  // type. A null Base64 member counts as absent. `where` is used for messages alone; the lookup
  // uses the bare name.
  auto bytes = obj.find(name + "Base64");
  if (bytes != obj.end() && !bytes->is_null()) {
    if (!bytes->is_string()) return wrong_type(where + name + "Base64", "a string", *bytes);
    auto decoded = from_base64(bytes->get<std::string>());
    if (!decoded) return bad_request("Member '" + where + name + "Base64' is not valid Base64.");
    return std::optional<std::string>(std::move(*decoded));
  }
  auto it = obj.find(name);
  if (it == obj.end()) return missing(where + name);
  // An empty optional is a null value, which differs from an empty string. When `nullable` is
  // false this branch cannot be taken, so a successful result holds text.
  if (it->is_null() && nullable) return std::optional<std::string>();
  if (!it->is_string())
    return wrong_type(where + name, nullable ? "a string or null" : "a string", *it);
  return std::optional<std::string>(it->get<std::string>());
}

// [{"key": ..., "value": ...}, ...] in the order to write, duplicates allowed; keyBase64 and
// valueBase64 carry bytes that are not text.
Result<std::vector<std::pair<std::string, std::optional<std::string>>>> read_header_list(
    const json& list) {
  if (!list.is_array()) return wrong_type("headerList", "an array", list);
  std::vector<std::pair<std::string, std::optional<std::string>>> headers;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string where = "headerList[" + std::to_string(i) + "]";
    if (!list[i].is_object()) return wrong_type(where, "an object", list[i]);
    // Passing false for `nullable` is what makes the double dereference of the key below valid.
    // The value may be null, so it is moved on as an optional.
    auto key = text_or_bytes(list[i], where + ".", "key", false);
    if (!key) return key.error();
    auto value = text_or_bytes(list[i], where + ".", "value", true);
    if (!value) return value.error();
    headers.emplace_back(std::move(**key), std::move(*value));
  }
  return headers;
}

// Walks a body without building it: refuses nesting beyond kMaxBodyDepth and numbers too large
// to hold, naming the member where that happens, and reports where the text stops being JSON.
class BodyShapeCheck : public nlohmann::json_sax<json> {
 public:
  // Set before a callback stops the parse by returning false. Still empty after the walk, it means
  // that the body passed.
  std::optional<Error> failure;

  // Scalars change neither the depth nor the member name, so these callbacks just tell the parser
  // to go on by returning true.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  // Overwrites the name of the previous sibling at the innermost level. start_object has pushed an
  // entry for this object, so back() exists.
  bool key(string_t& name) override {
    keys_.back() = name;
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // 406: a number that does not fit in a double (1e400, hundreds of digits).
    if (e.id == 406) {
      // The path is empty when the number stands outside any named member, for example in a
      // top-level array, and then the message names none.
      failure = bad_request(member_path().empty()
                                ? "The request body holds a number too large to read."
                                : "Member '" + member_path() + "' is a number too large to read.");
    } else {
      std::string what = e.what();
      // The library's messages open with its exception name and id in square brackets. What
      // follows the first "] " is kept, with the position in the text; a message without that mark
      // is used whole.
      auto at = what.find("] ");
      failure = bad_request("The request body is not valid JSON: " +
                            (at == std::string::npos ? what : what.substr(at + 2)));
    }
    return false;
  }

 private:
  bool enter() {
    // keys_.size() is the number of levels already open, so exactly kMaxBodyDepth levels are
    // accepted and the next opening bracket stops the parse before anything is pushed.
    if (keys_.size() >= kMaxBodyDepth) {
      failure = bad_request("The request body is nested deeper than " +
                            std::to_string(kMaxBodyDepth) + " levels.");
      return false;
    }
    keys_.emplace_back();
    return true;
  }
  // The parser reports an end only after the matching start, so there is an entry to remove. The
  // enclosing level's member name becomes the current one again.
  bool leave() {
    keys_.pop_back();
    return true;
  }
  // The member being read, as "cluster.bootstrapServers"; array levels add nothing.
  std::string member_path() const {
    std::string path;
    for (const auto& k : keys_) {
      // An entry is empty for an array, or for an object whose first key has not been read.
      // {"cluster":{"x":[1e400]}} leaves "cluster", "x" and an empty entry, which gives
      // "cluster.x".
      if (k.empty()) continue;
      if (!path.empty()) path += '.';
      path += k;
    }
    return path;
  }

  // One entry for each open object or array, outermost first. It serves both as the depth counter
  // and as the path to the member being read.
  std::vector<std::string> keys_;
};

}  // namespace

Result<json> parse_body(const std::string& body) {
  // The shape is checked before anything is built: a deeply nested body must not reach the
  // recursive parts of the JSON library, and an overflowing number must name its member.
  BodyShapeCheck check;
  // The returned flag is not needed: both places that stop the walk, enter and parse_error, set
  // `failure` first.
  json::sax_parse(body, &check);
  if (check.failure) return *check.failure;
  try {
    // A second pass over the same text, this time building the value. The first pass has bounded
    // its depth.
    return json::parse(body);
  } catch (const json::exception& e) {
    return bad_request(std::string("The request body is not valid JSON: ") + e.what());
  }
}

// `schemaRegistry`: {url, username, password, truststoreLocation, truststorePassword}; absent,
// null or an empty URL: no registry. Only http and https are spoken.
Result<SchemaRegistryConnection> read_schema_registry(const json& body) {
  // Returned untouched when the member is absent or null, so an empty URL is how the callers
  // recognise a connection without a registry.
  SchemaRegistryConnection r;
  auto it = body.find("schemaRegistry");
  if (it == body.end() || it->is_null()) return r;
  if (!it->is_object()) return wrong_type("schemaRegistry", "an object", *it);
  struct Field {
    const char* name;
    std::string SchemaRegistryConnection::*target;
  };
  // Each row ties a JSON name to the field it fills, through a pointer to member, so one loop
  // treats all of them alike and a new text member needs just a row.
  const Field fields[] = {
      {"url", &SchemaRegistryConnection::url},
      {"username", &SchemaRegistryConnection::username},
      {"password", &SchemaRegistryConnection::password},
      {"truststoreLocation", &SchemaRegistryConnection::truststore_location},
      {"truststorePassword", &SchemaRegistryConnection::truststore_password},
  };
  for (const auto& f : fields) {
    // The empty fallback makes each of these optional: absent and null both read as "". The
    // cluster's own members, read further down, have no fallback.
    auto value = string_member(*it, f.name, std::string());
    if (!value) return bad_request("In schemaRegistry: " + value.error().message);
    r.*f.target = std::move(*value);
  }
  auto first = r.url.find_first_not_of(" \t");
  r.url = first == std::string::npos
              ? ""
              : r.url.substr(first, r.url.find_last_not_of(" \t") - first + 1);
  if (!r.url.empty() && !r.url.starts_with("http://") && !r.url.starts_with("https://")) {
    // Filled in by hand because this error also carries the URL in its values, which error_json
    // sends as the `argument` member.
    Error e =
        bad_request("The schema registry URL '" + r.url + "' must start with http:// or https://.");
    e.code = "registry_url_invalid";
    e.values.argument = r.url;
    return e;
  }
  return r;
}

Result<ClusterConnection> read_cluster_connection(const json& body) {
  auto obj = require_object(body, "cluster connection");
  if (!obj) return obj.error();
  ClusterConnection c;
  // All nine members always travel, empty where the profile holds nothing: a missing one is a
  // caller's mistake, and guessing it (a protocol, a password) could reach the wrong cluster.
  struct Field {
    const char* name;
    std::string ClusterConnection::*target;
  };
  const Field fields[] = {
      {"bootstrapServers", &ClusterConnection::bootstrap_servers},
      {"securityProtocol", &ClusterConnection::security_protocol},
      {"saslMechanism", &ClusterConnection::sasl_mechanism},
      {"saslUsername", &ClusterConnection::sasl_username},
      {"saslPassword", &ClusterConnection::sasl_password},
      {"sslTruststoreLocation", &ClusterConnection::truststore_location},
      {"sslTruststorePassword", &ClusterConnection::truststore_password},
      {"sslKeystoreLocation", &ClusterConnection::keystore_location},
      {"sslKeystorePassword", &ClusterConnection::keystore_password},
  };
  for (const auto& f : fields) {
    // With no fallback, an empty string is accepted but an absent or null member is an error. All
    // the strings are read before any value is judged, so a missing password is reported ahead of
    // empty bootstrap servers.
    auto value = string_member(body, f.name, std::nullopt);
    if (!value) return value.error();
    c.*f.target = std::move(*value);
  }
  // Absent on profiles saved before read-only existed: those stay writable.
  auto read_only = body.find("readOnly");
  if (read_only != body.end() && !read_only->is_null()) {
    if (!read_only->is_boolean()) return wrong_type("readOnly", "true or false", *read_only);
    c.read_only = read_only->get<bool>();
  }
  auto registry = read_schema_registry(body);
  if (!registry) return registry.error();
  c.schema_registry = std::move(*registry);
  // Commas count as blank here, so " , " is refused like "". One other character is enough to
  // pass; the host:port form is not examined.
  if (c.bootstrap_servers.find_first_not_of(" \t,") == std::string::npos)
    return coded(bad_request("Bootstrap servers are empty; enter at least one host:port."),
                 "bootstrap_empty");
  // Must come before the comparison below, which would refuse an empty protocol as unknown.
  if (c.security_protocol.empty()) c.security_protocol = "PLAINTEXT";
  if (c.security_protocol != "PLAINTEXT" && c.security_protocol != "SASL_PLAINTEXT" &&
      c.security_protocol != "SSL" && c.security_protocol != "SASL_SSL")
    return bad_request("Unknown security protocol '" + c.security_protocol +
                       "'; use PLAINTEXT, SASL_PLAINTEXT, SSL or SASL_SSL.");
  // The mechanism matters for the two SASL protocols alone. With SSL or PLAINTEXT whatever text
  // was sent is kept unchecked, while under SASL_SSL an empty mechanism is refused.
  bool sasl = c.security_protocol.starts_with("SASL_");
  if (sasl && c.sasl_mechanism != "PLAIN" && c.sasl_mechanism != "SCRAM-SHA-256" &&
      c.sasl_mechanism != "SCRAM-SHA-512")
    return bad_request("Unknown SASL mechanism '" + c.sasl_mechanism +
                       "'; use PLAIN, SCRAM-SHA-256 or SCRAM-SHA-512.");
  return c;
}

Result<ClusterConnection> read_cluster_member(const json& body) {
  auto obj = require_object(body, "request body");
  if (!obj) return obj.error();
  auto it = body.find("cluster");
  // A null cluster is reported as missing; other values that are not objects get the type message.
  if (it == body.end() || it->is_null()) return missing("cluster");
  if (!it->is_object()) return wrong_type("cluster", "an object", *it);
  return read_cluster_connection(*it);
}

// Gives other readers, such as those of the registry requests, the same name check as this one.
// The capital first letter makes "subject" read "Subject must not be empty." `member` must not be
// an empty string, since its first character is replaced.
Result<std::string> read_name(const json& body, const char* member) {
  auto obj = require_object(body, "request body");
  if (!obj) return obj.error();
  std::string label = member;
  label[0] = char(std::toupper(label[0]));
  return non_empty_name(body, member, label.c_str());
}

Result<MessageQuery> read_message_query(const json& body) {
  MessageQuery q;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  q.cluster = std::move(*cluster);
  auto topic = non_empty_name(body, "topic", "Topic");
  if (!topic) return topic.error();
  q.topic = std::move(*topic);
  auto partition = integer_member(body, "partition", true, 0, kMaxInt32);
  if (!partition) return partition.error();
  // When no partition was sent, the query keeps the default from its own type. The range checked
  // above makes the cast lossless.
  if (*partition) q.partition = int32_t(**partition);
  auto position = string_member(body, "position", std::nullopt);
  if (!position) return position.error();
  if (*position == "earliest")
    q.position = ReadPosition::Earliest;
  else if (*position == "latest")
    q.position = ReadPosition::Latest;
  else if (*position == "timestamp")
    q.position = ReadPosition::Timestamp;
  else
    return bad_request("Unknown position '" + *position + "'; use earliest, latest or timestamp.");
  // The timestamp is required only when reading starts from one. Sent with another position it
  // must still be a whole number from 0 up, but it is then dropped.
  auto timestamp =
      integer_member(body, "timestamp", q.position != ReadPosition::Timestamp, 0, kMaxInt64);
  if (!timestamp) return timestamp.error();
  if (q.position == ReadPosition::Timestamp) q.timestamp = **timestamp;
  auto limit = integer_member(body, "limit", true, 1, 1000);
  if (!limit) return limit.error();
  // A limit from 1 to 1000 is taken as sent; 0 or 1001 is an error rather than being clamped.
  // Absent or null gives 100.
  q.limit = *limit ? int(**limit) : 100;
  auto preview = body.find("preview");
  // Three cases: absent or null leaves the default of MessageQuery, a boolean replaces it, and
  // anything else is refused. base64Only below follows the same pattern.
  if (preview != body.end() && !preview->is_null()) {
    if (!preview->is_boolean()) return wrong_type("preview", "true, false or null", *preview);
    q.preview = preview->get<bool>();
  }
  auto base64_only = body.find("base64Only");
  if (base64_only != body.end() && !base64_only->is_null()) {
    if (!base64_only->is_boolean())
      return wrong_type("base64Only", "true, false or null", *base64_only);
    q.base64_only = base64_only->get<bool>();
  }
  return q;
}

// {"subject": "...", "version": 3}; a version left out is the latest.
Result<std::optional<SchemaChoice>> schema_choice_member(const json& body,
                                                         const std::string& name) {
  auto member = body.find(name);
  if (member == body.end() || member->is_null()) return std::optional<SchemaChoice>();
  if (!member->is_object()) return wrong_type(name, "an object or null", *member);
  auto subject = non_empty_name(*member, "subject", "Subject");
  if (!subject) return subject.error();
  auto version = integer_member(*member, "version", true, 1, kMaxInt32);
  if (!version) return version.error();
  // 0 stands for the latest version. It cannot clash with a version that was sent, because those
  // start at 1.
  return std::optional<SchemaChoice>(SchemaChoice{*subject, int32_t(version->value_or(0))});
}

Result<ProduceRequest> read_produce_request(const json& body) {
  ProduceRequest p;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  p.cluster = std::move(*cluster);
  auto topic = non_empty_name(body, "topic", "Topic");
  if (!topic) return topic.error();
  p.topic = std::move(*topic);
  auto partition = integer_member(body, "partition", true, 0, kMaxInt32);
  if (!partition) return partition.error();
  if (*partition) p.partition = int32_t(**partition);
  auto key = body.find("key");
  // An absent or null key leaves p.key empty, meaning a record without a key; "" sets a key of
  // zero bytes, which is a different record to Kafka.
  if (key != body.end() && !key->is_null()) {
    if (!key->is_string()) return wrong_type("key", "a string or null", *key);
    p.key = key->get<std::string>();
  }
  // The member must be present; an explicit null asks for a record without a value.
  auto value = body.find("value");
  if (value == body.end()) return missing("value");
  if (!value->is_null()) {
    if (!value->is_string()) return wrong_type("value", "a string or null", *value);
    p.value = value->get<std::string>();
  }
  auto headers = body.find("headers");
  bool has_headers = headers != body.end() && !headers->is_null();
  if (has_headers) {
    if (!headers->is_object()) return wrong_type("headers", "an object", *headers);
    // This form takes strings alone, so it cannot express a null value, and an object cannot hold
    // one name twice. headerList exists for both cases.
    for (const auto& [name, v] : headers->items()) {
      if (!v.is_string()) return wrong_type("headers." + name, "a string", v);
      p.headers.emplace_back(name, v.get<std::string>());
    }
  }
  auto list = body.find("headerList");
  if (list != body.end() && !list->is_null()) {
    // An empty `headers` object beside headerList is accepted, since it adds nothing that the
    // assignment below could lose.
    if (has_headers && !headers->empty())
      return bad_request("Send the headers either as 'headers' or as 'headerList', not both.");
    auto read = read_header_list(*list);
    if (!read) return read.error();
    p.headers = std::move(*read);
  }
  auto key_schema = schema_choice_member(body, "keySchema");
  if (!key_schema) return key_schema.error();
  p.key_schema = std::move(*key_schema);
  auto value_schema = schema_choice_member(body, "valueSchema");
  if (!value_schema) return value_schema.error();
  p.value_schema = std::move(*value_schema);
  // These two checks come after both the data and the schema choices are read. They also mean that
  // a null value, a tombstone in Kafka, cannot be combined with a value schema.
  if (p.key_schema && !p.key)
    return bad_request("A key written with a schema needs the key's JSON.");
  if (p.value_schema && !p.value)
    return bad_request("A value written with a schema needs the value's JSON.");
  return p;
}

Result<DeleteRecordsRequest> read_delete_request(const json& body) {
  DeleteRecordsRequest d;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  d.cluster = std::move(*cluster);
  auto topic = non_empty_name(body, "topic", "Topic");
  if (!topic) return topic.error();
  d.topic = std::move(*topic);
  // Both the partition and the offset are required here, so a delete does not fall back on a
  // default for either, and the dereferences below are valid.
  auto partition = integer_member(body, "partition", false, 0, kMaxInt32);
  if (!partition) return partition.error();
  d.partition = int32_t(**partition);
  // The lower bound refuses -1, which Kafka's delete call takes as the end of the partition. The
  // upper bound leaves room for offset + 1 in 64 bits.
  auto offset = integer_member(body, "offset", false, 0, kMaxInt64 - 1);
  if (!offset) return offset.error();
  d.offset = **offset;
  return d;
}

Result<ResetOffsetsRequest> read_reset_request(const json& body) {
  ResetOffsetsRequest r;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  r.cluster = std::move(*cluster);
  auto group = non_empty_name(body, "group", "Group");
  if (!group) return group.error();
  r.group = std::move(*group);
  auto strategy = string_member(body, "strategy", std::nullopt);
  if (!strategy) return strategy.error();
  if (*strategy == "earliest")
    r.strategy = ResetStrategy::Earliest;
  else if (*strategy == "latest")
    r.strategy = ResetStrategy::Latest;
  else if (*strategy == "timestamp")
    r.strategy = ResetStrategy::Timestamp;
  else if (*strategy == "offset")
    r.strategy = ResetStrategy::Offset;
  else if (*strategy == "shift")
    r.strategy = ResetStrategy::Shift;
  else
    return bad_request("Unknown strategy '" + *strategy +
                       "'; use earliest, latest, timestamp, offset or shift.");
  auto topic = body.find("topic");
  if (topic != body.end() && !topic->is_null()) {
    if (!topic->is_string()) return wrong_type("topic", "a string or null", *topic);
    // Leaving the topic out covers every topic of the group, so an empty name is refused instead
    // of being read as absent: a blank field would otherwise widen the reset.
    if (topic->get<std::string>().empty())
      return bad_request("Topic must not be empty; leave it out to cover every topic.");
    r.topic = topic->get<std::string>();
  }
  if (r.strategy == ResetStrategy::Shift) {
    // The lower bound is -kMaxInt64, one above the smallest int64_t, so a shift can be negated
    // without overflow. Zero is refused separately because it would move nothing.
    auto shift = integer_member(body, "shift", false, -kMaxInt64, kMaxInt64);
    if (!shift) return shift.error();
    if (**shift == 0) return bad_request("Shift by at least 1 or -1.");
    r.shift = **shift;
  }
  if (r.strategy == ResetStrategy::Timestamp) {
    auto ts = integer_member(body, "timestamp", false, 0, kMaxInt64);
    if (!ts) return ts.error();
    r.timestamp = **ts;
  }
  // The other strategies need nothing more, and a `partitions` member sent with them is ignored.
  // From here on the strategy is Offset.
  if (r.strategy != ResetStrategy::Offset) return r;

  auto partitions = body.find("partitions");
  if (partitions == body.end() || partitions->is_null()) return missing("partitions");
  if (!partitions->is_object()) return wrong_type("partitions", "an object", *partitions);
  bool any = false;
  for (const auto& [name, v] : partitions->items()) {
    // Topic names may contain "-": the partition number is what follows the last one.
    auto dash = name.rfind('-');
    PartitionTarget t;
    // Needs a topic before the last dash and one to ten digits after it. The digit and length
    // tests must pass before std::stoll runs, since it throws on text without digits and on
    // numbers too large for it.
    bool parsed = dash != std::string::npos && dash > 0 && dash + 1 < name.size() &&
                  name.find_first_not_of("0123456789", dash + 1) == std::string::npos &&
                  name.size() - dash - 1 <= 10;
    if (parsed) {
      int64_t number = std::stoll(name.substr(dash + 1));
      // Ten digits can still exceed a partition number: 2147483648 is refused here. "orders-eu-3"
      // splits at its second dash into topic "orders-eu" and partition 3.
      parsed = number <= kMaxInt32;
      t.topic = name.substr(0, dash);
      t.partition = int32_t(number);
    }
    if (!parsed)
      return bad_request(
          "'" + name +
          "' is not a topic and partition; write it as topic-partition, for example orders-3.");
    // A null offset is allowed and keeps the partition in the targets without a new position. The
    // lookup uses the full name, so a bad offset is reported under "orders-3".
    auto offset = integer_member(*partitions, name, true, 0, kMaxInt64);
    if (!offset) return offset.error();
    t.offset = *offset;
    any = any || t.offset.has_value();
    r.targets.push_back(std::move(t));
  }
  // Reached for an empty object as well as for one in which each offset is null.
  if (!any) return bad_request("Give a new offset for at least one partition.");
  return r;
}

// `ok` is constant: this overload formats a check that succeeded, and a failure has its own form
// in error_json. The controller is null when the check holds none.
json to_json(const ClusterCheck& check) {
  return {{"ok", true},
          {"clusterId", check.cluster_id},
          {"controller", check.controller ? json(*check.controller) : json(nullptr)},
          {"nodeCount", check.node_count}};
}

// The broker count in `stats` is the length of the list sent beside it, so the two agree. A broker
// without a rack gets null, which differs from a rack with an empty name.
json to_json(const ClusterOverview& o) {
  json brokers = json::array();
  for (const auto& b : o.brokers)
    brokers.push_back({{"id", b.id},
                       {"host", b.host},
                       {"port", b.port},
                       {"rack", b.rack ? json(*b.rack) : json(nullptr)},
                       {"controller", b.controller}});
  return {{"clusterId", o.cluster_id},
          {"controller", o.controller ? json(*o.controller) : json(nullptr)},
          {"stats",
           {{"brokers", o.brokers.size()},
            {"topics", o.topics},
            {"partitions", o.partitions},
            {"replicas", o.replicas},
            {"underReplicated", o.under_replicated},
            {"offline", o.offline}}},
          {"brokers", brokers}};
}

json to_json(const ClusterMetrics& m) {
  json top = json::array();
  for (const auto& t : m.top_topics)
    top.push_back({{"name", t.name}, {"partitions", t.partitions}, {"messages", t.messages}});
  return {{"messages", m.messages}, {"groups", m.groups}, {"topTopics", top}};
}

// `records` is null when no count is held, so a reader can tell an uncounted topic from one that
// holds 0 records.
json to_json(const std::vector<TopicSize>& sizes) {
  json topics = json::array();
  for (const auto& s : sizes)
    topics.push_back({{"topic", s.name},
                      {"partitions", s.partitions},
                      {"records", s.records ? json(*s.records) : json(nullptr)}});
  return {{"topics", topics}};
}

json to_json(const TopicDescription& d) {
  json partitions = json::array();
  for (const auto& p : d.partitions)
    partitions.push_back({{"partition", p.partition},
                          {"leader", p.leader},
                          {"replicas", p.replicas},
                          {"isr", p.isr},
                          {"earliest", p.earliest},
                          {"latest", p.latest}});
  // nlohmann's default object sorts keys, which is also the order the configs are shown in.
  json configs = json::object();
  for (const auto& [name, value] : d.configs) configs[name] = value;
  return {{"topic", d.topic}, {"partitions", partitions}, {"configs", configs}};
}

json to_json(const MessageRecord& r) {
  json out = {{"partition", r.partition}, {"offset", r.offset}, {"timestamp", r.timestamp}};
  auto text_with_bytes = [&out](const char* name, const char* bytes_name,
                                const std::optional<std::string>& v) {
    // A null key or value is sent as JSON null, without a Base64 member. An empty string stays "".
    if (!v) {
      out[name] = nullptr;
      return;
    }
    out[name] = utf8_text(*v);
    // Added just when the text had to be altered, so its presence tells a reader that the text
    // form is not exact.
    if (!is_valid_utf8(*v)) out[bytes_name] = base64(*v);
  };
  text_with_bytes("key", "keyBase64", r.key);
  text_with_bytes("value", "valueBase64", r.value);
  json headers = json::object();
  json header_bytes = json::object();
  // Maps a displayed header name to the last value stored under it. The pointers refer into
  // r.headers, which outlives this function's use of them. Two names with different invalid bytes
  // can display alike, and they then share one entry.
  std::map<std::string, const std::optional<std::string>*> last;
  for (const auto& [name, value] : r.headers) {
    std::string shown = utf8_text(name);
    headers[shown] = value ? json(utf8_text(*value)) : json(nullptr);
    last[shown] = &value;
  }
  // The Base64 describes the value `headers` shows, the last one, not an earlier value's bytes.
  for (const auto& item : headers.items()) {
    // The name is present, because the loop above fills `headers` and `last` together, so the
    // lookup cannot create a null pointer.
    const std::optional<std::string>& value = *last[item.key()];
    if (value && !is_valid_utf8(*value)) header_bytes[item.key()] = base64(*value);
  }
  out["headers"] = headers;
  if (!header_bytes.empty()) out["headersBase64"] = header_bytes;
  // Every header in Kafka's order: `headers` keeps only the last of a repeated key.
  json list = json::array();
  // These entries have the shape read_header_list accepts. Since that reader prefers the Base64
  // members, an entry sent back reproduces the exact bytes, nulls and order.
  for (const auto& [name, value] : r.headers) {
    json entry = {{"key", utf8_text(name)},
                  {"value", value ? json(utf8_text(*value)) : json(nullptr)}};
    if (!is_valid_utf8(name)) entry["keyBase64"] = base64(name);
    if (value && !is_valid_utf8(*value)) entry["valueBase64"] = base64(*value);
    list.push_back(std::move(entry));
  }
  out["headerList"] = std::move(list);
  // Both members appear only when a full size is recorded; a record without one has neither,
  // rather than a false flag.
  if (r.full_value_size) {
    out["valueTruncated"] = true;
    out["valueSize"] = *r.full_value_size;
  }
  if (r.key_decoding) out["keyDecoding"] = to_json(*r.key_decoding);
  if (r.value_decoding) out["valueDecoding"] = to_json(*r.value_decoding);
  return out;
}

json to_json(const Decoding& d) {
  json out = {{"schemaId", d.schema_id}};
  if (!d.format.empty()) out["format"] = d.format;
  if (!d.subject.empty()) out["subject"] = d.subject;
  // Versions start at 1, so 0 means that none is known and the member is left out, as are an empty
  // format and an empty subject.
  if (d.version > 0) out["version"] = d.version;
  // As text: a reader that parses JSON numbers as doubles would round 64-bit integers.
  if (d.json) {
    out["decoded"] = *d.json;
    if (d.raw_json) out["rawDecoded"] = *d.raw_json;
  } else {
    // An answer has either `decoded` or `error`, never both. rawDecoded appears only beside
    // `decoded`.
    out["error"] = d.failure;
  }
  return out;
}

namespace {
// Unknown, and any value outside the enumerators, falls out of the switch to the last line. With
// no default branch, a compiler can warn when a new kind is added but not named here.
const char* timestamp_kind_name(TimestampKind kind) {
  switch (kind) {
    case TimestampKind::Create: return "create";
    case TimestampKind::LogAppend: return "logAppend";
    case TimestampKind::Unknown: break;
  }
  return "unknown";
}
}  // namespace

json to_json(const GroupSummary& g) {
  json out = {{"groupId", g.group_id}, {"state", g.state}};
  if (g.members) out["members"] = *g.members;
  // totalLag has three states: absent when neither the members nor the lag are known, null when
  // the members are known but the lag is not, and a number otherwise.
  if (g.members || g.total_lag) out["totalLag"] = g.total_lag ? json(*g.total_lag) : json(nullptr);
  if (g.time_lag_ms) out["timeLagMs"] = *g.time_lag_ms;
  return out;
}

json to_json(const GroupDescription& d) {
  json members = json::array();
  for (const auto& m : d.members)
    members.push_back({{"consumerId", m.consumer_id},
                       {"clientId", m.client_id},
                       {"host", m.host},
                       {"assignments", m.assignments}});
  json offsets = json::array();
  for (const auto& o : d.offsets) {
    json entry = {{"topic", o.topic},
                  {"partition", o.partition},
                  {"committed", o.committed},
                  {"latest", o.latest},
                  {"lag", o.lag}};
    // record_timestamp is read without a test of its own, so whoever fills the offsets must set it
    // whenever time_lag_ms is set. An offset without a time lag gets none of the three members.
    if (o.time_lag_ms) {
      entry["timeLagMs"] = *o.time_lag_ms;
      entry["recordTimestamp"] = *o.record_timestamp;
      entry["timestampType"] = timestamp_kind_name(o.timestamp_kind);
    }
    offsets.push_back(std::move(entry));
  }
  // The group's own timeLagMs is present even when unknown, as null, while a partition's entry
  // leaves it out.
  json out = {{"group", d.group},
              {"state", d.state},
              {"members", members},
              {"offsets", offsets},
              {"totalLag", d.total_lag},
              {"timeLagMs", d.time_lag_ms ? json(*d.time_lag_ms) : json(nullptr)}};
  // The type is sent for the group only when there is a time lag for it to describe and the kind
  // is known. Partition entries send "unknown" instead.
  if (d.time_lag_ms && d.timestamp_kind != TimestampKind::Unknown)
    out["timestampType"] = timestamp_kind_name(d.timestamp_kind);
  if (d.time_lag_error) out["timeLagError"] = *d.time_lag_error;
  return out;
}

namespace {
// Rates to the hundredth of a record a second: the page shows no more.
json rate(double records_per_second) { return std::round(records_per_second * 100) / 100; }
// null means that no time is known; 0 is a real answer.
json optional_ms(const std::optional<int64_t>& ms) { return ms ? json(*ms) : json(nullptr); }
// Gaps become null instead of being skipped, so the positions in the list still match those of the
// values given.
json optional_list(const std::vector<std::optional<int64_t>>& values) {
  json list = json::array();
  for (const auto& v : values) list.push_back(optional_ms(v));
  return list;
}
}  // namespace

json to_json(const GroupTrendAnswer& a) {
  const GroupTrend& t = a.trend;
  json partitions = json::array();
  // The names come from a.partitions and the figures from t.partitions, matched by index. The loop
  // ends with the shorter one, so it neither reads past the trend nor invents figures for a
  // partition without any.
  for (size_t i = 0; i < a.partitions.size() && i < t.partitions.size(); ++i) {
    const PartitionTrend& p = t.partitions[i];
    partitions.push_back({{"topic", a.partitions[i].first},
                          {"partition", a.partitions[i].second},
                          {"lag", p.lag},
                          {"consumeRate", rate(p.consume_rate)},
                          {"produceRate", rate(p.produce_rate)},
                          {"clearInMs", optional_ms(p.clear_in_ms)}});
  }
  const LagHistory& charted = a.lag_history;
  json history = json::array();
  for (size_t i = 0; i < a.history.size(); ++i) {
    const auto& point = a.history[i];
    json entry = {{"at", point.at_ms}, {"lag", point.lag}};
    // A negative count means that the members were not known at that sample, and the member is
    // left out.
    if (point.members >= 0) entry["members"] = point.members;
    // The time lags run parallel to the history. A sample beyond their end gets no timeLagMs at
    // all; one within it whose lag is unknown gets null.
    if (i < charted.time_lag_ms.size()) entry["timeLagMs"] = optional_ms(charted.time_lag_ms[i]);
    history.push_back(std::move(entry));
  }
  json partition_history = json::array();
  for (const auto& p : charted.partitions) {
    // A charted partition refers to its name by index into a.partitions. One that points outside
    // the list has no name to show and is skipped.
    if (p.index >= a.partitions.size()) continue;
    partition_history.push_back({{"topic", a.partitions[p.index].first},
                                 {"partition", a.partitions[p.index].second},
                                 {"lag", optional_list(p.lag)},
                                 {"timeLagMs", optional_list(p.time_lag_ms)}});
  }
  json marks = json::array();
  for (const auto& mark : charted.marks) {
    // A mark stores the index of its sample, and its time is taken from the history. With samples
    // at 1000 and 2000, a mark at sample 1 is sent with `at` 2000; one at sample 2 is dropped.
    if (mark.sample >= a.history.size()) continue;
    json entry = {{"at", a.history[mark.sample].at_ms}, {"kind", mark_kind_name(mark.kind)}};
    if (mark.members >= 0) entry["members"] = mark.members;
    marks.push_back(std::move(entry));
  }
  json out = {{"group", a.group},
              {"state", trend_state_name(t.state)},
              {"lag", t.lag},
              {"consumeRate", rate(t.consume_rate)},
              {"produceRate", rate(t.produce_rate)},
              {"lagRate", rate(t.lag_rate)},
              {"clearInMs", optional_ms(t.clear_in_ms)},
              {"measuredMs", t.measured_ms},
              {"intervalMs", a.interval_ms},
              {"partitions", partitions},
              {"history", history},
              {"partitionHistory", partition_history},
              {"partitionHistoryLeftOut", charted.partitions_left_out},
              {"marks", marks}};
  // Sent beside the figures, not in their place: a failed sample leaves the trend measured so far
  // in the answer.
  if (a.sample_error) out["sampleError"] = *a.sample_error;
  return out;
}

json to_json(const TopicTrendAnswer& a) {
  const TopicTrend& t = a.trend;
  json history = json::array();
  for (size_t i = 0; i < a.at_ms.size(); ++i) {
    // A rate is known only if the list reaches this sample and holds a value there. Otherwise null
    // is sent, so the gap does not look like a rate of 0.
    bool known = i < t.rate.size() && t.rate[i];
    history.push_back({{"at", a.at_ms[i]}, {"rate", known ? rate(*t.rate[i]) : json(nullptr)}});
  }
  json partitions = json::array();
  // The position in a.ends is the partition number. An unknown end becomes null, while a partition
  // without a measured rate is sent with 0.
  for (size_t p = 0; p < a.ends.size(); ++p)
    partitions.push_back(
        {{"partition", int32_t(p)},
         {"endOffset", a.ends[p] == kUnknownOffset ? json(nullptr) : json(a.ends[p])},
         {"produceRate", rate(p < t.partition_rates.size() ? t.partition_rates[p] : 0)}});
  json out = {{"topic", a.topic},
              {"produceRate", rate(t.produce_rate)},
              {"measuredMs", t.measured_ms},
              {"intervalMs", a.interval_ms},
              {"history", history},
              {"partitions", partitions}};
  if (a.sample_error) out["sampleError"] = *a.sample_error;
  return out;
}

// This form carries no `code`; the overload that takes an Error sends one with every answer.
json error_json(const std::string& message) { return {{"error", message}}; }

namespace {

// The general code for an error that has no more specific one. A value outside the enumerators is
// reported as internal.
const char* kind_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadRequest: return "bad_request";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::Unauthorized: return "unauthorized";
    case ErrorKind::Refused: return "refused";
    case ErrorKind::Unavailable: return "unavailable";
    case ErrorKind::Internal: return "internal";
    case ErrorKind::Forbidden: return "forbidden";
    case ErrorKind::Busy: return "busy";
  }
  return "internal";
}

}  // namespace

// A specific code such as "registry_url_invalid" replaces the general "bad_request" when the error
// has one.
json error_json(const Error& error) {
  json body = {{"error", error.message},
               {"code", error.code.empty() ? kind_code(error.kind) : error.code}};
  const ErrorValues& v = error.values;
  // Empty strings are left out, so a reader can take a member's presence as meaning that it
  // applies. The partition and offset are optionals instead, because 0 is a real value for both.
  if (!v.topic.empty()) body["topic"] = v.topic;
  if (!v.group.empty()) body["group"] = v.group;
  if (!v.broker.empty()) body["broker"] = v.broker;
  if (v.partition) body["partition"] = *v.partition;
  if (v.offset) body["offset"] = *v.offset;
  if (!v.command.empty()) body["command"] = v.command;
  if (!v.argument.empty()) body["argument"] = v.argument;
  if (!v.path.empty()) body["path"] = v.path;
  if (!v.reason.empty()) body["reason"] = v.reason;
  return body;
}

// Offers integer_member to other readers under the same rules. With `nullable` false a successful
// result holds a number, so a caller may dereference it twice.
Result<std::optional<int64_t>> read_integer(const json& obj, const std::string& name, bool nullable,
                                            int64_t lo, int64_t hi) {
  return integer_member(obj, name, nullable, lo, hi);
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8_sequence_length(const std::string& s, size_t i) {
  // Reading past the end gives 0, which is not a continuation byte, so a sequence cut off by the
  // end of the string is refused without reading outside it.
  auto byte = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : uint8_t(0); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  // Tests for a continuation byte. The default range is the general one; some lead bytes narrow it
  // for the second byte.
  auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    uint8_t b = byte(k);
    return k < s.size() && b >= lo && b <= hi;
  };
  // C0 and C1 are excluded because they could only spell ASCII characters in two bytes, which
  // UTF-8 forbids. C3 A9 gives 2, while C3 28 gives 0 since 28 does not continue a sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 the second byte starts at A0, which rules out overlong forms; after ED it stops at
    // 9F, which rules out the surrogates U+D800 to U+DFFF. E2 82 AC, the euro sign, passes with
    // the general range and gives 3.
    uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 the second byte starts at 90, again against overlong forms. After F4 it stops at
    // 8F, because U+10FFFF is the last code point.
    uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The JSON library by default throws when it writes a string that is not valid UTF-8, so bytes
// from Kafka pass through here before they go into an answer. Valid text, including the empty
// string, comes back unchanged.
std::string utf8_text(const std::string& bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence_length(bytes, i);
    if (n) {
      out.append(bytes, i, n);
      i += n;
    } else {
      // Puts U+FFFD in place of one bad byte and moves on by that byte alone, so valid text right
      // after it survives: C3 28 becomes the replacement character followed by "(".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Strict on purpose of being exact: the length must be a multiple of 4, padding included, and
// spaces, line breaks and the URL alphabet's "-" and "_" are refused.
std::optional<std::string> from_base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alphabet = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    // "=" is accepted in the last two places alone, and in the last but one only if another
    // follows. "TWE=" counts 1 and "TQ==" counts 2. Once padding has begun, an ordinary character
    // is an error.
    if (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=')) {
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;
    }
  }
  // Four characters decode to three bytes. "TWE=" makes room for 3, the decoder reports 3, and
  // taking off one for the padding leaves the 2 bytes "Ma".
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts the padding as zero bytes.
  out.resize(size_t(n) - padding);
  return out;
}

// Each group of three bytes, the last one perhaps partial, becomes four characters: 4 bytes give
// (4 + 2) / 3 = 2 groups, so 8 characters.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // The encoder also writes a closing NUL after the text, which lands on the string's own
  // terminator.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

namespace {

constexpr int kMaxConditions = 20;

// Pairs of hex digits, spaces between bytes allowed ("0a ff" or "0aff").
std::optional<std::string> bytes_of_hex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  // The spaces are gone by now, so this counts digits alone. "0a ff" has 4 and gives two bytes, 10
  // and 255; an odd count leaves half a byte and is refused.
  if (digits.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int value = 0;
    for (char c : digits.substr(i, 2)) {
      int d = std::isdigit(uint8_t(c)) ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return std::nullopt;
      // The first digit is the high half of the byte: "ff" goes from 15 to 15 * 16 + 15 = 255.
      value = value * 16 + d;
    }
    out += char(value);
  }
  return out;
}

// The topics of a read of several: a list of names or a name pattern, at most kMaxSearchTopics.
Result<Done> read_topic_choice(const json& body, std::vector<std::string>& topics,
                               std::string& pattern) {
  // The results go into `topics` and `pattern`, which should be empty on entry since names are
  // appended. Both still empty on success means that neither was chosen; whether that is allowed
  // is up to the caller.
  auto list = body.find("topics");
  if (list != body.end() && !list->is_null()) {
    if (!list->is_array()) return wrong_type("topics", "an array of topic names", *list);
    for (const auto& t : *list) {
      if (!t.is_string() || t.get<std::string>().empty())
        return bad_request("'topics' must hold topic names.");
      // Repeated names are dropped without an error, keeping the first place of each, so the limit
      // below counts distinct topics.
      if (std::find(topics.begin(), topics.end(), t.get<std::string>()) == topics.end())
        topics.push_back(t.get<std::string>());
    }
    if (topics.size() > kMaxSearchTopics)
      return bad_request("A search reads at most " + std::to_string(kMaxSearchTopics) +
                         " topics at once; " + std::to_string(topics.size()) + " were named.");
  }
  auto named = string_member(body, "topicPattern", std::string());
  if (!named) return named.error();
  pattern = std::move(*named);
  // An empty `topics` array beside a pattern is accepted, because what counts is whether any name
  // was collected.
  if (!pattern.empty() && !topics.empty())
    return bad_request("Name topics or give a topic pattern, not both.");
  return Done{};
}

// `where` is the condition's place in the list, such as "Condition 2". It opens most of the
// messages, so the user can tell which of several conditions is wrong.
Result<MatchCondition> read_condition(const json& c, const std::string& where) {
  if (!c.is_object()) return bad_request(where + " must be a JSON object.");
  MatchCondition m;
  auto field = string_member(c, "field", std::nullopt);
  if (!field) return bad_request(where + ": " + field.error().message);
  if (*field == "key")
    m.field = MatchField::Key;
  else if (*field == "value")
    m.field = MatchField::Value;
  else if (*field == "headerName")
    m.field = MatchField::HeaderName;
  else if (*field == "headerValue")
    m.field = MatchField::HeaderValue;
  else if (*field == "json")
    m.field = MatchField::JsonField;
  else
    return bad_request(where + " names the unknown field '" + *field +
                       "'; use key, value, headerName, headerValue or json.");
  auto op = string_member(c, "op", std::nullopt);
  if (!op) return bad_request(where + ": " + op.error().message);
  if (*op == "contains")
    m.op = MatchOp::Contains;
  else if (*op == "notContains")
    m.op = MatchOp::NotContains;
  else if (*op == "equals")
    m.op = MatchOp::Equals;
  else if (*op == "notEquals")
    m.op = MatchOp::NotEquals;
  else if (*op == "regex")
    m.op = MatchOp::Regex;
  else if (*op == "gt")
    m.op = MatchOp::GreaterThan;
  else if (*op == "lt")
    m.op = MatchOp::LessThan;
  else
    return bad_request(where + " names the unknown comparison '" + *op + "'.");
  // The text and the path default to empty. This function does not test whether they suit the
  // chosen field and comparison.
  auto text = string_member(c, "text", std::string());
  if (!text) return bad_request(where + ": " + text.error().message);
  m.text = std::move(*text);
  auto path = string_member(c, "path", std::string());
  if (!path) return bad_request(where + ": " + path.error().message);
  m.path = std::move(*path);
  // A key's bytes may be given as hex or Base64: keys are often not text.
  auto encoding = string_member(c, "encoding", std::string("text"));
  if (!encoding) return bad_request(where + ": " + encoding.error().message);
  // Decoding replaces m.text with the raw bytes, so code that uses the condition need not know
  // which encoding was sent. The text may then hold bytes that are not UTF-8.
  if (*encoding == "hex") {
    auto bytes = bytes_of_hex(m.text);
    if (!bytes) return bad_request(where + ": '" + m.text + "' is not hexadecimal bytes.");
    m.text = std::move(*bytes);
  } else if (*encoding == "base64") {
    auto bytes = from_base64(m.text);
    if (!bytes) return bad_request(where + ": '" + m.text + "' is not valid Base64.");
    m.text = std::move(*bytes);
  } else if (*encoding != "text") {
    return bad_request(where + " names the unknown encoding '" + *encoding +
                       "'; use text, hex or base64.");
  }
  auto sensitive = c.find("caseSensitive");
  // Absent or null keeps the default set by MatchCondition.
  if (sensitive != c.end() && !sensitive->is_null()) {
    if (!sensitive->is_boolean()) return wrong_type("caseSensitive", "true or false", *sensitive);
    m.case_sensitive = sensitive->get<bool>();
  }
  return m;
}

Result<std::vector<MatchCondition>> read_conditions(const json& body) {
  std::vector<MatchCondition> out;
  auto it = body.find("conditions");
  if (it == body.end() || it->is_null()) return out;
  if (!it->is_array()) return wrong_type("conditions", "an array", *it);
  // The size is checked before any condition is read, so an oversized list costs no parsing here.
  // Exactly kMaxConditions are allowed.
  if (it->size() > size_t(kMaxConditions))
    return bad_request("A search takes at most " + std::to_string(kMaxConditions) + " conditions.");
  for (size_t i = 0; i < it->size(); ++i) {
    // Conditions are numbered from 1 in messages, unlike the entries of headerList, which are
    // numbered from 0.
    auto c = read_condition((*it)[i], "Condition " + std::to_string(i + 1));
    if (!c) return c.error();
    out.push_back(std::move(*c));
  }
  return out;
}

// The members shared by searches and tails: cluster, topic, partition and conditions.
template <class R>
Result<Done> read_scan_target(const json& body, R& r) {
  // `r` may be any request with the fields cluster, topic, partition and conditions. After an
  // error it can be partly filled, so the callers drop it and return just the error.
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  r.cluster = std::move(*cluster);
  auto topic = non_empty_name(body, "topic", "Topic");
  if (!topic) return topic.error();
  r.topic = std::move(*topic);
  auto partition = integer_member(body, "partition", true, 0, kMaxInt32);
  if (!partition) return partition.error();
  if (*partition) r.partition = int32_t(**partition);
  auto conditions = read_conditions(body);
  if (!conditions) return conditions.error();
  r.conditions = std::move(*conditions);
  return Done{};
}

}  // namespace

Result<SearchRequest> read_search_request(const json& body) {
  SearchRequest s;
  // Read before the shared members, because the choice decides whether `topic` itself has to be
  // present.
  auto choice = read_topic_choice(body, s.topics, s.topic_pattern);
  if (!choice) return choice.error();
  bool several = !s.topics.empty() || !s.topic_pattern.empty();
  // read_scan_target insists on a `topic`, so for a search of several a copy of the body is given
  // one: the first name listed, or else the pattern's text. For topics ["orders", "bills"] it is
  // "orders". A topic the caller did send is kept.
  json target_body = body;
  // contains must be tested first: indexing a constant object with a key it does not hold is
  // undefined in the JSON library.
  if (several && (!body.contains("topic") || body["topic"].is_null() || body["topic"] == ""))
    target_body["topic"] = s.topics.empty() ? s.topic_pattern : s.topics.front();
  auto target = read_scan_target(target_body, s);
  if (!target) return target.error();
  // Also applies when `topics` holds a single name, since `several` depends on which member was
  // used and not on the count.
  if (several && s.partition)
    return bad_request("A partition can be chosen when one topic is searched, not several.");
  auto all = body.find("allPartitions");
  if (all != body.end() && !all->is_null()) {
    if (!all->is_boolean()) return wrong_type("allPartitions", "true or false", *all);
    s.all_partitions = all->get<bool>();
  }
  auto start = string_member(body, "start", std::string("earliest"));
  if (!start) return start.error();
  // The branches below set this to the member that carries the start's value. It stays null for
  // "earliest", which needs none.
  const char* value_member = nullptr;
  int64_t lo = 0, hi = kMaxInt64;
  if (*start == "earliest")
    s.start = SearchStart::Earliest;
  else if (*start == "timestamp")
    s.start = SearchStart::Timestamp, value_member = "timestamp";
  else if (*start == "offset")
    s.start = SearchStart::Offset, value_member = "offset";
  else if (*start == "last")
    s.start = SearchStart::LastPerPartition, value_member = "count", lo = 1, hi = 100000000;
  else
    return bad_request("Unknown start '" + *start + "'; use earliest, timestamp, offset or last.");
  // Once a start needs a value, that value is required. "last" reads `count` from 1 to 100000000;
  // "timestamp" and "offset" read their own members from 0 up.
  if (value_member) {
    auto value = integer_member(body, value_member, false, lo, hi);
    if (!value) return value.error();
    s.start_value = **value;
  }
  // The window is separate from the start, and either end may be left open. Equal times pass the
  // check below; only an end before the beginning is refused.
  auto from = integer_member(body, "fromTime", true, 0, kMaxInt64);
  if (!from) return from.error();
  auto to = integer_member(body, "toTime", true, 0, kMaxInt64);
  if (!to) return to.error();
  s.from_time = *from;
  s.to_time = *to;
  if (s.from_time && s.to_time && *s.to_time < *s.from_time)
    return bad_request("The time window ends before it begins: 'to' is earlier than 'from'.");
  auto max_matches = integer_member(body, "maxMatches", true, 1, 10000);
  if (!max_matches) return max_matches.error();
  s.max_matches = *max_matches ? int(**max_matches) : 500;
  auto max_scanned = integer_member(body, "maxScanned", true, 1, kMaxInt64);
  if (!max_scanned) return max_scanned.error();
  // Without a value there is no limit here on the records scanned, unlike maxMatches above, which
  // falls back to 500.
  s.max_scanned = *max_scanned;
  auto per_partition = integer_member(body, "perPartition", true, 1, 100000);
  if (!per_partition) return per_partition.error();
  // 0 means that no limit per partition was asked for. A caller cannot send it, because the
  // accepted range starts at 1.
  s.per_partition = per_partition->value_or(0);
  auto preview = body.find("preview");
  if (preview != body.end() && !preview->is_null()) {
    if (!preview->is_boolean()) return wrong_type("preview", "true, false or null", *preview);
    s.preview = preview->get<bool>();
  }
  auto resume = body.find("resume");
  if (resume != body.end() && !resume->is_null()) {
    if (!resume->is_object())
      return wrong_type("resume", "an object of partition numbers and offsets", *resume);
    // "3" names partition 3 of the search's topic; "orders:3" a partition of one of its topics
    // (a topic name holds no colon).
    for (const auto& [name, v] : resume->items()) {
      size_t colon = name.rfind(':');
      // "orders:3" splits into "orders" and "3". Without a colon the topic stays empty, which
      // stands for the search's own topic.
      std::string topic = colon == std::string::npos ? "" : name.substr(0, colon);
      std::string number_text = colon == std::string::npos ? name : name.substr(colon + 1);
      // The order of these tests matters: std::stoll throws on empty text and on text without
      // digits, so it runs last, on at most ten digits, which fit in 64 bits.
      bool number = !number_text.empty() && number_text.size() <= 10 &&
                    number_text.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoll(number_text) <= kMaxInt32;
      if (!number) return bad_request("'" + name + "' in 'resume' is not a partition number.");
      // Looked up by the full name, so a bad offset is reported under "orders:3". Null is refused:
      // a partition listed for resuming must say where.
      auto offset = integer_member(*resume, name, false, 0, kMaxInt64);
      if (!offset) return offset.error();
      s.resume.push_back({topic, int32_t(std::stoll(number_text)), **offset});
    }
  }
  return s;
}

Result<TraceRequest> read_trace_request(const json& body) {
  TraceRequest t;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  t.cluster = std::move(*cluster);
  auto choice = read_topic_choice(body, t.topics, t.topic_pattern);
  if (!choice) return choice.error();
  // Unlike a search, a trace has no single `topic` to fall back on, so one of the two choices must
  // be made.
  if (t.topics.empty() && t.topic_pattern.empty())
    return bad_request("Choose the topics to trace through, or a topic pattern.");
  // The id may come as `id` or, when it is not text, as `idBase64`. It stands at the top of the
  // body, so the message prefix is empty.
  auto id = text_or_bytes(body, "", "id", false);
  if (!id) return id.error();
  if (!*id || (*id)->empty()) return bad_request("Give the id to trace; it must not be empty.");
  t.id = std::move(**id);
  // Both ends of the window are required here, while a search may leave either open. That lets
  // them be stored as plain numbers.
  auto from = integer_member(body, "fromTime", false, 0, kMaxInt64);
  if (!from) return from.error();
  auto to = integer_member(body, "toTime", false, 0, kMaxInt64);
  if (!to) return to.error();
  t.from_time = **from;
  t.to_time = **to;
  if (t.to_time < t.from_time)
    return bad_request("The time window ends before it begins: 'to' is earlier than 'from'.");
  // Returns an error or nothing. An absent or null flag is no error and leaves the default of
  // TraceRequest in place.
  auto flag = [&](const char* name, bool& out) -> std::optional<Error> {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) return wrong_type(name, "true or false", *it);
    out = it->get<bool>();
    return std::nullopt;
  };
  if (auto e = flag("byKey", t.by_key)) return *e;
  if (auto e = flag("byHeader", t.by_header)) return *e;
  auto header = string_member(body, "header", std::string());
  if (!header) return header.error();
  t.header = std::move(*header);
  auto path = string_member(body, "jsonPath", std::string());
  if (!path) return path.error();
  t.json_path = std::move(*path);
  // Runs after all three places are read. A `header` name does not count as a choice by itself:
  // byHeader has to be true.
  if (!t.by_key && !t.by_header && t.json_path.empty())
    return bad_request("Choose where the id may be: the key, a header or a JSON field.");
  auto max_matches = integer_member(body, "maxMatches", true, 1, 10000);
  if (!max_matches) return max_matches.error();
  // The default comes from TraceRequest, not from this function as it does for a search.
  if (*max_matches) t.max_matches = int(**max_matches);
  return t;
}

// A tail takes just the shared members. Start, time window and limits are not looked at, so
// sending them has no effect.
Result<TailRequest> read_tail_request(const json& body) {
  TailRequest t;
  auto target = read_scan_target(body, t);
  if (!target) return target.error();
  return t;
}

Result<ExportRequest> read_export_request(const json& body) {
  ExportRequest e;
  // The body of an export is a search body with two more members, so the rules for searches apply
  // unchanged and their errors are reported first.
  auto search = read_search_request(body);
  if (!search) return search.error();
  e.search = std::move(*search);
  auto folder = string_member(body, "folder", std::nullopt);
  if (!folder) return folder.error();
  // An empty folder gets its own code because the user can mend it in the settings. A body without
  // the member is a caller's mistake and is reported as missing above.
  if (folder->empty())
    return coded(bad_request("Choose a storage folder in the settings first."),
                 "no_storage_folder");
  e.folder = std::move(*folder);
  // Absent or null gives JSON Lines. The names are matched exactly, so "CSV" is refused.
  auto format = string_member(body, "format", std::string("jsonl"));
  if (!format) return format.error();
  if (*format == "jsonl")
    e.format = ExportFormat::JsonLines;
  else if (*format == "csv")
    e.format = ExportFormat::Csv;
  else
    return bad_request("Unknown export format '" + *format + "'; use jsonl or csv.");
  return e;
}

}  // namespace ravlin
