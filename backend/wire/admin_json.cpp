/*
 * Turns the JSON bodies of topic administration requests into typed records, and administration
 * results back into JSON. Each reader takes the `cluster` member first, then checks the others one
 * by one and returns the first error, so a caller never receives a half-filled request. These
 * checks cover only shape and range; whether the topic exists or a config is known is not asked
 * here. On the way out, a value that is missing is written as null, so each row has the same
 * members.
 */
#include "admin_json.h"

#include <limits>

namespace ravlin {
namespace {

using json = Json;

// Upper bound handed to `read_integer`, so that the later casts to `int32_t` cannot overflow.
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// An absent member and an explicit null both succeed with an empty optional; only a value of
// another type is an error. Callers therefore check the Result first and the optional inside it
// second.
Result<std::optional<std::string>> optional_string(const json& obj, const std::string& name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return bad_request("Member '" + name + "' must be a string or null.");
  return std::optional<std::string>(it->get<std::string>());
}

// Both branches are wrapped in `json` because the conditional operator needs one common type.
json optional(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

Result<NewTopicRequest> read_new_topic_request(const json& body) {
  NewTopicRequest r;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  r.cluster = std::move(*cluster);
  // The name itself is checked against Kafka's rules by the operation, with its own sentences.
  auto topic = body.find("topic");
  if (topic == body.end() || !topic->is_string())
    return bad_request("Member 'topic' must be a string.");
  r.topic = topic->get<std::string>();
  auto partitions = read_integer(body, "partitions", false, 1, kMaxInt32);
  if (!partitions) return partitions.error();
  // The first star opens the Result, the second the number it holds. The second is not checked, so
  // this relies on `read_integer` always giving a number when its third argument is false.
  r.partitions = int32_t(**partitions);
  auto replication =
      read_integer(body, "replicationFactor", false, 1, std::numeric_limits<int16_t>::max());
  if (!replication) return replication.error();
  r.replication_factor = int32_t(**replication);
  auto configs = body.find("configs");
  if (configs != body.end() && !configs->is_null()) {
    if (!configs->is_object())
      return bad_request("Member 'configs' must be an object of names and values.");
    // Values must be strings even for numeric settings: `{"retention.ms": "1000"}` is accepted and
    // `{"retention.ms": 1000}` is refused. Without `configs`, or with null, the list stays empty.
    for (const auto& [name, value] : configs->items()) {
      if (name.empty()) return bad_request("A topic config needs a name.");
      if (!value.is_string())
        return bad_request("The value of config '" + name + "' must be a string.");
      r.configs.emplace_back(name, value.get<std::string>());
    }
  }
  auto validate = body.find("validateOnly");
  if (validate != body.end() && !validate->is_null()) {
    if (!validate->is_boolean()) return bad_request("Member 'validateOnly' must be true or false.");
    r.validate_only = validate->get<bool>();
  }
  return r;
}

Result<AddPartitionsRequest> read_add_partitions_request(const json& body) {
  AddPartitionsRequest r;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  r.cluster = std::move(*cluster);
  auto topic = read_name(body, "topic");
  if (!topic) return topic.error();
  r.topic = std::move(*topic);
  // Only the range is checked, from 1 up; the number is not compared with the topic's current
  // partition count.
  auto total = read_integer(body, "partitions", false, 1, kMaxInt32);
  if (!total) return total.error();
  r.total = int32_t(**total);
  return r;
}

Result<AlterConfigsRequest> read_alter_configs_request(const json& body) {
  AlterConfigsRequest r;
  auto cluster = read_cluster_member(body);
  if (!cluster) return cluster.error();
  r.cluster = std::move(*cluster);
  auto topic = read_name(body, "topic");
  if (!topic) return topic.error();
  r.topic = std::move(*topic);
  auto changes = body.find("changes");
  // Unlike `configs` of a new topic, this list is required and may not be empty.
  if (changes == body.end() || !changes->is_array() || changes->empty())
    return bad_request("Member 'changes' must list at least one change.");
  for (const auto& c : *changes) {
    if (!c.is_object())
      return bad_request("Each change must be an object with 'name' and 'value'.");
    auto name = read_name(c, "name");
    if (!name) return name.error();
    // A missing or null value becomes an empty optional, distinct from an empty string. One bad
    // entry refuses the whole request: after `{"name":"a","value":"1"}`, a second change with the
    // value 2 returns an error and drops the first as well.
    auto value = optional_string(c, "value");
    if (!value) return value.error();
    r.changes.push_back({std::move(*name), std::move(*value)});
  }
  return r;
}

std::string config_source_name(ConfigSource source) {
  // With no default label, compilers can warn when a new enumerator is not handled; the return
  // after the switch covers values outside the enum.
  switch (source) {
    case ConfigSource::Topic: return "topic";
    case ConfigSource::Broker: return "broker";
    case ConfigSource::Default: return "default";
    case ConfigSource::Other: return "other";
  }
  return "other";
}

json to_json(const TopicCreation& c) {
  return {{"topic", c.topic}, {"created", c.created}, {"collisions", c.collisions}};
}

json to_json(const std::vector<TopicConfigEntry>& entries) {
  json list = json::array();
  for (const auto& e : entries)
    list.push_back({{"name", e.name},
                    {"value", e.value ? json(*e.value) : json(nullptr)},
                    {"source", config_source_name(e.source)},
                    {"readOnly", e.read_only},
                    {"sensitive", e.sensitive}});
  return {{"configs", list}};
}

// Nothing is computed here, the lags are copied as given. `committed` and `lagBefore` can be null,
// while the other numbers are always present.
json to_json(const std::vector<ResetPreviewRow>& rows) {
  json list = json::array();
  for (const auto& r : rows)
    list.push_back({{"topic", r.topic},
                    {"partition", r.partition},
                    {"committed", optional(r.committed)},
                    {"target", r.target},
                    {"earliest", r.earliest},
                    {"latest", r.latest},
                    {"lagBefore", optional(r.lag_before)},
                    {"lagAfter", r.lag_after}});
  return {{"partitions", list}};
}

}  // namespace ravlin
