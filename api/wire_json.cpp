/*
 * Turns JSON request bodies into typed requests and typed results back into JSON, keeping no state
 * between calls. The readers check members one after another and return at the first failure, so a
 * caller gets one error to show. Strings and whole numbers go through two shared helpers that
 * treat an absent member and an explicit null alike. On the way out, message bytes become valid
 * UTF-8 before they enter a JSON tree, and the raw bytes of a key, value or header value are added
 * as Base64 when the text could not carry them.
 */
#include "wire_json.h"

#include <openssl/evp.h>

#include <cmath>
#include <limits>

namespace ravlin {
namespace {

using json = Json;

// The phrases carry their article because wrong_type puts them after "not". Signed, unsigned and
// floating numbers are separate types in nlohmann's library and share the default.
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

// For a `limit` sent as "5" this reads: Member 'limit' must be a whole number, not a string.
Error wrong_type(const std::string& member, const char* expected, const json& got) {
  return bad_request("Member '" + member + "' must be " + expected + ", not " + kind_of(got) + ".");
}

Error missing(const std::string& member) {
  return bad_request("The request is missing the member '" + member + "'.");
}

// Has to run before members are looked up: find() on a non-object yields end(), so a body such as
// [] would otherwise be reported as missing its first member.
Result<json> require_object(const json& body, const std::string& what) {
  if (!body.is_object()) return bad_request("The " + what + " must be a JSON object.");
  return body;
}

// A string member; absent or null reads as `fallback` when one is given.
Result<std::string> string_member(const json& obj, const std::string& name,
                                  const std::optional<std::string>& fallback) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) {
    // No fallback means the member is required. An empty string that is present is returned as it
    // stands and does not take the fallback.
    if (fallback) return *fallback;
    return missing(name);
  }
  if (!it->is_string()) return wrong_type(name, "a string", *it);
  return it->get<std::string>();
}

// An integer member within [lo, hi]. JSON numbers like 3.0 count as integers; 3.5 does not.
Result<std::optional<int64_t>> integer_member(const json& obj, const std::string& name, bool nullable,
                                              int64_t lo, int64_t hi) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) {
    // This is the one success that carries an empty optional, so a caller passing nullable = false
    // may dereference twice once the error is ruled out.
    if (nullable) return std::optional<int64_t>{};
    return missing(name);
  }
  int64_t value = 0;
  if (it->is_number_integer()) {
    // Non-negative integers are parsed as unsigned 64-bit. Without this check 9223372036854775808
    // would turn negative in the conversion below and be reported with a number nobody sent.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return bad_request("Member '" + name + "' is out of range.");
    value = it->get<int64_t>();
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    // The 9.2e18 bound sits just inside the int64 range of about 9.223e18, because casting a
    // double outside that range is undefined. A number written as 1e3 takes this path and becomes
    // 1000.
    if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
      return bad_request("Member '" + name + "' must be a whole number.");
    value = int64_t(d);
  } else {
    return wrong_type(name, "a whole number", *it);
  }
  // Both number paths meet here, and both bounds are inclusive: with 1 and 1000, the value 1000
  // passes and 1001 is refused with all three numbers in the message.
  if (value < lo || value > hi)
    return bad_request("Member '" + name + "' must be between " + std::to_string(lo) + " and " +
                       std::to_string(hi) + ", not " + std::to_string(value) + ".");
  return std::optional<int64_t>(value);
}

// Partition numbers are read with this ceiling, which is what lets the readers cast them to
// int32_t without losing bits.
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// `member` is the JSON name used in missing and wrong-type errors, `label` the word that opens the
// empty-name error. A name made only of spaces passes.
Result<std::string> non_empty_name(const json& obj, const char* member, const char* label) {
  auto value = string_member(obj, member, std::nullopt);
  if (!value) return value.error();
  if (value->empty()) return bad_request(std::string(label) + " must not be empty.");
  return value;
}

}  // namespace

Result<json> parse_body(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // The library's text starts with a bracketed tag such as "[json.exception.parse_error.101] ".
    // Cutting two characters after the first "] " leaves the readable part with its position; if
    // the tag is not found, the text is kept whole.
    auto at = what.find("] ");
    return bad_request("The request body is not valid JSON: " +
                       (at == std::string::npos ? what : what.substr(at + 2)));
  }
}

Result<ClusterConnection> read_cluster_connection(const json& body) {
  auto obj = require_object(body, "cluster connection");
  if (!obj) return obj.error();
  ClusterConnection c;
  const std::optional<std::string> empty = std::string();
  // Each row pairs a JSON name with the struct member it fills, so one loop reads them all. Row
  // order decides which error is reported when several members are wrong, and a row with nullopt
  // is a required member.
  struct Field {
    const char* name;
    std::string ClusterConnection::*target;
    std::optional<std::string> fallback;
  };
  const Field fields[] = {
      {"bootstrapServers", &ClusterConnection::bootstrap_servers, std::nullopt},
      {"securityProtocol", &ClusterConnection::security_protocol, std::string("PLAINTEXT")},
      {"saslMechanism", &ClusterConnection::sasl_mechanism, std::string("PLAIN")},
      {"saslUsername", &ClusterConnection::sasl_username, empty},
      {"saslPassword", &ClusterConnection::sasl_password, empty},
      {"sslTruststoreLocation", &ClusterConnection::truststore_location, empty},
      {"sslTruststorePassword", &ClusterConnection::truststore_password, empty},
      {"sslKeystoreLocation", &ClusterConnection::keystore_location, empty},
      {"sslKeystorePassword", &ClusterConnection::keystore_password, empty},
  };
  for (const auto& f : fields) {
    auto value = string_member(body, f.name, f.fallback);
    if (!value) return value.error();
    c.*f.target = std::move(*value);
  }
  // Absent on profiles saved before read-only existed: those stay writable.
  auto read_only = body.find("readOnly");
  if (read_only != body.end() && !read_only->is_null()) {
    if (!read_only->is_boolean()) return wrong_type("readOnly", "true or false", *read_only);
    c.read_only = read_only->get<bool>();
  }
  // Looks for one character that is not a space, tab or comma: " , " is refused here, while
  // "localhost:9092," passes.
  if (c.bootstrap_servers.find_first_not_of(" \t,") == std::string::npos)
    return bad_request("Bootstrap servers are empty; enter at least one host:port.");
  // The table's fallback covers only absent and null, so an explicit empty string needs its own
  // step before the comparison below would refuse it.
  if (c.security_protocol.empty()) c.security_protocol = "PLAINTEXT";
  if (c.security_protocol != "PLAINTEXT" && c.security_protocol != "SASL_PLAINTEXT" &&
      c.security_protocol != "SSL" && c.security_protocol != "SASL_SSL")
    return bad_request("Unknown security protocol '" + c.security_protocol +
                       "'; use PLAINTEXT, SASL_PLAINTEXT, SSL or SASL_SSL.");
  // The mechanism is checked only when the protocol uses SASL. A profile on PLAINTEXT or SSL may
  // therefore keep an unknown mechanism without being refused.
  bool sasl = c.security_protocol.starts_with("SASL_");
  if (sasl && c.sasl_mechanism != "PLAIN" && c.sasl_mechanism != "SCRAM-SHA-256" &&
      c.sasl_mechanism != "SCRAM-SHA-512")
    return bad_request("Unknown SASL mechanism '" + c.sasl_mechanism +
                       "'; use PLAIN, SCRAM-SHA-256 or SCRAM-SHA-512.");
  return c;
}

// Also establishes that `body` itself is an object, so the readers that call this first go on to
// look up their own members without repeating the check.
Result<ClusterConnection> read_cluster_member(const json& body) {
  auto obj = require_object(body, "request body");
  if (!obj) return obj.error();
  auto it = body.find("cluster");
  if (it == body.end() || it->is_null()) return missing("cluster");
  // Caught here so that the error names the member 'cluster'; read_cluster_connection would speak
  // only of the cluster connection.
  if (!it->is_object()) return wrong_type("cluster", "an object", *it);
  return read_cluster_connection(*it);
}

Result<std::string> read_name(const json& body, const char* member) {
  auto obj = require_object(body, "request body");
  if (!obj) return obj.error();
  std::string label = member;
  // Makes "topic" give "Topic must not be empty." while the other errors keep the spelling of the
  // JSON member.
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
  // The outer * reaches the optional and the second one the number. When the member is absent or
  // null, q.partition keeps its initial value.
  if (*partition) q.partition = int32_t(**partition);
  auto position = string_member(body, "position", std::string("earliest"));
  if (!position) return position.error();
  if (*position == "earliest") q.position = ReadPosition::Earliest;
  else if (*position == "latest") q.position = ReadPosition::Latest;
  else if (*position == "timestamp") q.position = ReadPosition::Timestamp;
  else return bad_request("Unknown position '" + *position + "'; use earliest, latest or timestamp.");
  // Required only for the timestamp position, but read for each of them: a malformed timestamp is
  // refused even with "earliest", where a valid one is then ignored. The double dereference below
  // relies on nullable being false in exactly that case.
  auto timestamp = integer_member(body, "timestamp", q.position != ReadPosition::Timestamp, 0, kMaxInt64);
  if (!timestamp) return timestamp.error();
  if (q.position == ReadPosition::Timestamp) q.timestamp = **timestamp;
  auto limit = integer_member(body, "limit", true, 1, 1000);
  if (!limit) return limit.error();
  // An absent limit means 100, whereas an explicit 0 has already been refused by the lower bound
  // of 1.
  q.limit = *limit ? int(**limit) : 100;
  // True and false are stored; null and absent both leave q.preview as it was initialised.
  auto preview = body.find("preview");
  if (preview != body.end() && !preview->is_null()) {
    if (!preview->is_boolean()) return wrong_type("preview", "true, false or null", *preview);
    q.preview = preview->get<bool>();
  }
  return q;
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
  // An absent or null key leaves p.key as initialised, while "" assigns an empty string, so
  // string_member with a fallback would blur the two.
  auto key = body.find("key");
  if (key != body.end() && !key->is_null()) {
    if (!key->is_string()) return wrong_type("key", "a string or null", *key);
    p.key = key->get<std::string>();
  }
  // Unlike the key, an absent or null value is read as an empty string.
  auto value = string_member(body, "value", std::string());
  if (!value) return value.error();
  p.value = std::move(*value);
  auto headers = body.find("headers");
  if (headers != body.end() && !headers->is_null()) {
    if (!headers->is_object()) return wrong_type("headers", "an object", *headers);
    // The parsed object is sorted and holds a name once, so headers are appended in name order
    // rather than in the order of the request text. An error names the full path, for example
    // 'headers.trace'.
    for (const auto& [name, v] : headers->items()) {
      if (!v.is_string()) return wrong_type("headers." + name, "a string", v);
      p.headers.emplace_back(name, v.get<std::string>());
    }
  }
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
  // Partition and offset are both required here, in contrast to the optional partition of a query
  // or produce request.
  auto partition = integer_member(body, "partition", false, 0, kMaxInt32);
  if (!partition) return partition.error();
  d.partition = int32_t(**partition);
  // The ceiling is one below the int64 maximum, so that offset + 1 still fits.
  auto offset = integer_member(body, "offset", false, 0, kMaxInt64 - 1);
  if (!offset) return offset.error();
  d.offset = **offset;
  return d;
}

// The strategy decides which further members are read: a `shift` sent with "latest" or
// `partitions` sent with "earliest" is ignored, not refused.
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
  if (*strategy == "earliest") r.strategy = ResetStrategy::Earliest;
  else if (*strategy == "latest") r.strategy = ResetStrategy::Latest;
  else if (*strategy == "timestamp") r.strategy = ResetStrategy::Timestamp;
  else if (*strategy == "offset") r.strategy = ResetStrategy::Offset;
  else if (*strategy == "shift") r.strategy = ResetStrategy::Shift;
  else return bad_request("Unknown strategy '" + *strategy + "'; use earliest, latest, timestamp, offset or shift.");
  auto topic = body.find("topic");
  if (topic != body.end() && !topic->is_null()) {
    if (!topic->is_string()) return wrong_type("topic", "a string or null", *topic);
    // An empty string is refused rather than read as no topic, because leaving the topic out
    // widens the reset to the whole group.
    if (topic->get<std::string>().empty()) return bad_request("Topic must not be empty; leave it out to cover every topic.");
    r.topic = topic->get<std::string>();
  }
  if (r.strategy == ResetStrategy::Shift) {
    // The range is symmetric and leaves out the lowest int64, the one value whose negation would
    // overflow.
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
  // The other strategies are complete at this point; what follows reads the offsets given per
  // partition.
  if (r.strategy != ResetStrategy::Offset) return r;

  auto partitions = body.find("partitions");
  if (partitions == body.end() || partitions->is_null()) return missing("partitions");
  if (!partitions->is_object()) return wrong_type("partitions", "an object", *partitions);
  bool any = false;
  for (const auto& [name, v] : partitions->items()) {
    // Topic names may contain "-": the partition number is what follows the last one.
    auto dash = name.rfind('-');
    PartitionTarget t;
    // "my-topic-12" splits at index 8 into "my-topic" and 12. "-3" fails for lack of a topic,
    // "orders-" for lack of a number and "orders-x" for its letter. At most ten digits are allowed
    // so that std::stoll cannot overflow.
    bool parsed = dash != std::string::npos && dash > 0 && dash + 1 < name.size() &&
                  name.find_first_not_of("0123456789", dash + 1) == std::string::npos &&
                  name.size() - dash - 1 <= 10;
    if (parsed) {
      int64_t number = std::stoll(name.substr(dash + 1));
      // Ten digits can still exceed an int32: "orders-2147483648" gets this far and fails here.
      // The narrowed partition stored below does no harm then, since `t` is dropped with the
      // error.
      parsed = number <= kMaxInt32;
      t.topic = name.substr(0, dash);
      t.partition = int32_t(number);
    }
    if (!parsed)
      return bad_request("'" + name + "' is not a topic and partition; write it as topic-partition, for example orders-3.");
    // Looks the member up again by name so that range and type errors quote it, such as Member
    // 'orders-3'. Null is accepted and gives a target without an offset.
    auto offset = integer_member(*partitions, name, true, 0, kMaxInt64);
    if (!offset) return offset.error();
    t.offset = *offset;
    // Has to be read before `t` is moved into the list. {"orders-0": null, "orders-1": 5} is
    // accepted with two targets, whereas {} or nulls alone end in the error after the loop.
    any = any || t.offset.has_value();
    r.targets.push_back(std::move(t));
  }
  if (!any) return bad_request("Give a new offset for at least one partition.");
  return r;
}

json to_json(const ClusterCheck& check) {
  // Both branches of the conditional are wrapped in json to give them one type. An unset
  // controller is written as null instead of being left out.
  return {{"ok", true},
          {"clusterId", check.cluster_id},
          {"controller", check.controller ? json(*check.controller) : json(nullptr)},
          {"nodeCount", check.node_count}};
}

json to_json(const ClusterOverview& o) {
  // Starting from json::array() makes an empty list come out as []; a default-constructed json
  // would come out as null.
  json brokers = json::array();
  for (const auto& b : o.brokers)
    brokers.push_back({{"id", b.id},
                       {"host", b.host},
                       {"port", b.port},
                       {"rack", b.rack ? json(*b.rack) : json(nullptr)},
                       {"controller", b.controller}});
  // The broker count is taken from the same list that is written below, so the two cannot
  // disagree.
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

// append_record_json promises the same text as a dump of this object, so a change to a member or
// to the condition under which it appears must be made there as well.
json to_json(const MessageRecord& r) {
  json out = {{"partition", r.partition}, {"offset", r.offset}, {"timestamp", r.timestamp}};
  auto text_with_bytes = [&out](const char* name, const char* bytes_name, const std::optional<std::string>& v) {
    if (!v) {
      out[name] = nullptr;
      return;
    }
    // dump() throws on invalid UTF-8 by default, hence the conversion before storing. The key
    // bytes 61 FF become "a" plus U+FFFD, with keyBase64 "Yf8=" beside it to recover them.
    out[name] = utf8_text(*v);
    if (!is_valid_utf8(*v)) out[bytes_name] = base64(*v);
  };
  text_with_bytes("key", "keyBase64", r.key);
  text_with_bytes("value", "valueBase64", r.value);
  json headers = json::object();
  json header_bytes = json::object();
  for (const auto& [name, value] : r.headers) {
    // A repeated header name keeps its last value in `headers`, because both values land on one
    // object key. A header without a value is written as null, distinct from "".
    headers[utf8_text(name)] = value ? json(utf8_text(*value)) : json(nullptr);
    // Filed under the converted name, so that an entry can be matched with its text in `headers`.
    if (value && !is_valid_utf8(*value)) header_bytes[utf8_text(name)] = base64(*value);
  }
  out["headers"] = headers;
  if (!header_bytes.empty()) out["headersBase64"] = header_bytes;
  // Either both members appear or neither does, so their presence is itself the sign that `value`
  // is not the whole value.
  if (r.full_value_size) {
    out["valueTruncated"] = true;
    out["valueSize"] = *r.full_value_size;
  }
  return out;
}

json to_json(const GroupSummary& g) {
  json out = {{"groupId", g.group_id}, {"state", g.state}};
  if (g.members) out["members"] = *g.members;
  // With members known but the lag not, totalLag is null; with neither known, both members are
  // left out.
  if (g.members || g.total_lag) out["totalLag"] = g.total_lag ? json(*g.total_lag) : json(nullptr);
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
  for (const auto& o : d.offsets)
    offsets.push_back({{"topic", o.topic},
                       {"partition", o.partition},
                       {"committed", o.committed},
                       {"latest", o.latest},
                       {"lag", o.lag}});
  return {{"group", d.group},
          {"state", d.state},
          {"members", members},
          {"offsets", offsets},
          {"totalLag", d.total_lag}};
}

json error_json(const std::string& message) { return {{"error", message}}; }

// Gives integer_member a name with external linkage, which the anonymous namespace denies it, so
// the same rules and messages apply.
Result<std::optional<int64_t>> read_integer(const json& obj, const std::string& name, bool nullable, int64_t lo,
                                            int64_t hi) {
  return integer_member(obj, name, nullable, lo, hi);
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8_sequence_length(const std::string& s, size_t i) {
  // Reading past the end gives 0, which is no continuation byte, so a sequence cut off at the end
  // of the string is refused without an out-of-bounds read.
  auto byte = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : uint8_t(0); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    uint8_t b = byte(k);
    return k < s.size() && b >= lo && b <= hi;
  };
  // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
    // encode a surrogate, U+D800 to U+DFFF.
    uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF, the last code point.
    uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  // Reached by a stray continuation byte, C0, C1 and F5 upwards.
  return 0;
}

}  // namespace

// An empty string counts as valid. The zero check also keeps the loop moving, as each accepted
// sequence is at least one byte long.
bool is_valid_utf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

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
      // One replacement is written per rejected byte, so E2 82 at the end of the text gives two.
      // Advancing by a single byte keeps what follows a broken lead: E2 41 gives U+FFFD and then
      // "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes: 4 bytes need 8 characters, and 0 bytes
  // need none. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
  // terminator and is not counted in `n`.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

}  // namespace ravlin
