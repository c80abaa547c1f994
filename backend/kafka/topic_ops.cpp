/*
 * Answers read-only questions about topics: their names, their sizes and a full description of
 * one. The listing and the sizes connect first and then start from the metadata of all topics,
 * while describe_topic goes from the layout to the earliest offsets, the latest offsets and the
 * configs. The first step that fails ends the call with its error, so no partly filled answer is
 * returned. Offsets and metadata are not one snapshot, so on a busy topic the numbers may differ
 * slightly from each other.
 */
#include "topic_ops.h"

#include <algorithm>

#include "cluster_ops.h"

namespace ravlin {
namespace {

using ConfigResourcePtr =
    std::unique_ptr<rd_kafka_ConfigResource_t, Deleter<rd_kafka_ConfigResource_destroy>>;

// Reads the configs as pairs of name and display text for describe_topic. The value's source and
// flags are dropped here.
Result<std::vector<std::pair<std::string, std::string>>> topic_configs(KafkaClient& client,
                                                                       const std::string& topic) {
  ConfigResourcePtr resource(rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, topic.c_str()));
  rd_kafka_ConfigResource_t* resources[] = {resource.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS);
  rd_kafka_DescribeConfigs(client.handle(), resources, 1, call.options.get(), call.queue.get());
  auto event =
      finish_admin_call(client, call, "Reading the topic's configuration", on_topic(topic));
  if (!event) return event.error();

  const auto* result = rd_kafka_event_DescribeConfigs_result(event->get());
  size_t count = 0;
  const rd_kafka_ConfigResource_t** described =
      rd_kafka_DescribeConfigs_result_resources(result, &count);
  std::vector<std::pair<std::string, std::string>> configs;
  for (size_t i = 0; i < count; ++i) {
    if (rd_kafka_resp_err_t err = rd_kafka_ConfigResource_error(described[i])) {
      if (err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return topic_not_found(topic);
      if (is_authorization_failure(err))
        return authorization_refused(err, on_topic(topic),
                                     "read the configuration of topic '" + topic + "'");
      const char* text = rd_kafka_ConfigResource_error_string(described[i]);
      return internal_error("Reading the configuration of '" + topic +
                            "' failed: " + (text ? text : rd_kafka_err2str(err)));
    }
    size_t entry_count = 0;
    const rd_kafka_ConfigEntry_t** entries =
        rd_kafka_ConfigResource_configs(described[i], &entry_count);
    for (size_t e = 0; e < entry_count; ++e) {
      const char* value = rd_kafka_ConfigEntry_value(entries[e]);
      // Sensitive values never come back from Kafka; show that rather than an empty value.
      std::string shown =
          rd_kafka_ConfigEntry_is_sensitive(entries[e]) ? "(sensitive)" : (value ? value : "");
      configs.emplace_back(rd_kafka_ConfigEntry_name(entries[e]), std::move(shown));
    }
  }
  // Pairs compare by name first, which puts the configs in alphabetical order.
  std::sort(configs.begin(), configs.end());
  return configs;
}

}  // namespace

Result<std::vector<std::string>> list_topics(KafkaClient& client) {
  auto connected = ensure_connected(client);
  if (!connected) return connected.error();
  auto topics = all_topics(client);
  if (!topics) return topics.error();
  std::vector<std::string> names;
  names.reserve(topics->size());
  for (const auto& t : *topics) names.push_back(t.name);
  return names;
}

Result<std::vector<TopicSize>> topic_sizes(KafkaClient& client) {
  auto connected = ensure_connected(client);
  if (!connected) return connected.error();
  auto topics = all_topics(client);
  if (!topics) return topics.error();
  // The answer holds one map per requested spec, in the order given, so index 0 is earliest and
  // index 1 is latest. If the two were swapped, the clamp below would turn nearly every size into
  // 0.
  auto found = lookup_offsets(client, led_partitions(*topics), {kEarliestSpec, kLatestSpec});
  if (!found) return found.error();
  const auto& earliest = (*found)[0];
  const auto& latest = (*found)[1];

  std::vector<TopicSize> sizes;
  sizes.reserve(topics->size());
  for (const auto& t : *topics) {
    // The count starts as a present 0 and not as an empty optional, because the loop adds to it. A
    // topic without partitions therefore reports 0 records.
    TopicSize size{t.name, int(t.partitions.size()), int64_t(0)};
    for (const auto& p : t.partitions) {
      // Offsets 100 and 150 count as 50 records, and an end below the start counts as 0. In
      // compacted or transactional topics this is an upper bound, since not every offset still
      // holds a record.
      auto start = earliest.find({t.name, p.id}), end = latest.find({t.name, p.id});
      // One partition without offsets makes the whole total unknown, which is better than a number
      // that is too small. The loop has to stop here, because adding to the emptied optional would
      // be undefined.
      if (start == earliest.end() || end == latest.end()) {
        size.records.reset();
        break;
      }
      *size.records += std::max<int64_t>(0, end->second.offset - start->second.offset);
    }
    sizes.push_back(std::move(size));
  }
  return sizes;
}

Result<TopicDescription> describe_topic(KafkaClient& client, const std::string& topic) {
  auto described = describe_topic_layout(client, topic);
  if (!described) return described.error();
  const TopicLayout& layout = *described;
  std::vector<TopicPartition> partitions = led_partitions({layout});
  auto earliest = list_offsets(client, partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(client, partitions, kLatestSpec);
  if (!latest) return latest.error();
  auto configs = topic_configs(client, topic);
  if (!configs) return configs.error();

  TopicDescription d;
  d.topic = topic;
  for (const auto& p : layout.partitions) {
    TopicPartition tp{topic, p.id};
    // An offline partition's offsets are unknown: -1, and no messages counted.
    bool led = p.leader >= 0;
    // The offsets are looked up only for a partition with a leader. Indexing a map with a missing
    // key would insert 0, and that would look like a real offset.
    d.partitions.push_back(
        {p.id, p.leader, p.replicas, p.isr, led ? (*earliest)[tp] : -1, led ? (*latest)[tp] : -1});
  }
  d.configs = std::move(*configs);
  return d;
}

}  // namespace ravlin
