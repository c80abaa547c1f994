#pragma once
// Building blocks shared by the operations: one admin call sent and awaited, end offsets of
// many partitions in one batched call, and the layout of topics.
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "kafka_client.h"

namespace ravlin {

// The queue and options of one admin call; `finish` waits for its result.
struct AdminCall {
  QueuePtr queue;
  AdminOptionsPtr options;
};
AdminCall start_admin_call(KafkaClient& client, rd_kafka_admin_op_t op,
                           Millis timeout = kKafkaCallTimeout);
// Waits for the result and checks the request-level error; each item's own error is the caller's.
// A refusal for lack of rights names the topic or group of `about` that Kafka refused.
Result<EventPtr> finish_admin_call(KafkaClient& client, AdminCall& call, const std::string& what,
                                   const ErrorValues& about = {});

struct TopicPartition {
  std::string topic;
  int32_t partition = 0;
  auto operator<=>(const TopicPartition&) const = default;
};

// What to look up for each partition: the earliest offset, the end offset (high watermark),
// or the first offset at or after a time.
inline constexpr int64_t kEarliestSpec = RD_KAFKA_OFFSET_SPEC_EARLIEST;
inline constexpr int64_t kLatestSpec = RD_KAFKA_OFFSET_SPEC_LATEST;

// Offsets for many partitions at once; librdkafka batches them per leader. A partition with
// no record at or after the asked time answers -1.
Result<std::map<TopicPartition, int64_t>> list_offsets(
    KafkaClient& client, const std::vector<TopicPartition>& partitions, int64_t spec);

// An offset with the timestamp Kafka gave for it: the found record's time for a time look-up,
// the newest time for kMaxTimestampSpec, -1 for the earliest and latest look-ups.
struct OffsetAt {
  int64_t offset = -1;
  int64_t timestamp = -1;
};
inline constexpr int64_t kMaxTimestampSpec = RD_KAFKA_OFFSET_SPEC_MAX_TIMESTAMP;

// Several look-ups of the same partitions sent at once; the answers come in the order of `specs`.
Result<std::vector<std::map<TopicPartition, OffsetAt>>> lookup_offsets(
    KafkaClient& client, const std::vector<TopicPartition>& partitions,
    const std::vector<int64_t>& specs);

struct TopicLayout {
  std::string name;
  struct Partition {
    int32_t id = 0;
    int32_t leader = -1;
    std::vector<int32_t> replicas;
    std::vector<int32_t> isr;
  };
  std::vector<Partition> partitions;  // by partition number
  // Whether this login may read the topic's records: known only where the description asked
  // for the login's rights and Kafka answered them.
  std::optional<bool> readable;
};

enum class MissingTopics { Fail, Skip };
// Whether a description also asks Kafka what this login may do with each topic.
enum class LoginRights { Skip, Ask };

// The partitions of named topics. An unknown topic fails with a NotFound error naming it, or
// is left out of the answer with MissingTopics::Skip. With MissingTopics::Fail the answer holds
// every named topic once.
Result<std::vector<TopicLayout>> describe_topics(KafkaClient& client,
                                                 const std::vector<std::string>& topics,
                                                 MissingTopics missing = MissingTopics::Fail,
                                                 LoginRights rights = LoginRights::Skip);

// The layout of one topic; fails as describe_topics does.
Result<TopicLayout> describe_topic_layout(KafkaClient& client, const std::string& topic);
// The layout of a topic about to be read. Fails as describe_topic_layout does, and with
// topic_not_authorized when Kafka says this login may describe the topic but not read it: a read
// learns that only from its first fetch, after a streamed answer has begun.
Result<TopicLayout> describe_topic_to_read(KafkaClient& client, const std::string& topic);
// The layout named `topic` in `layouts`, or an Internal error when Kafka left it out.
Result<const TopicLayout*> layout_named(const std::vector<TopicLayout>& layouts,
                                        const std::string& topic);

// Every topic but Kafka's internal ones, sorted by name, from one metadata request.
Result<std::vector<TopicLayout>> all_topics(KafkaClient& client);

// Fails with a NotFound error when the topic has no such partition, and with an Unavailable
// error when the partition has no leader (its broker is down), since Kafka can then neither
// read nor write it; asking would only wait for the call's timeout.
Result<Done> check_partition(const TopicLayout& topic, int32_t partition);
Result<Done> check_all_partitions(const TopicLayout& topic);

// The partitions that have a leader; offsets can be asked of these only.
std::vector<TopicPartition> led_partitions(const std::vector<TopicLayout>& topics);

std::string error_text(const rd_kafka_error_t* error);

// While a group's coordinator moves or loads (a new cluster, a broker restart) Kafka answers
// with these for a few seconds.
inline bool coordinator_busy(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR_NOT_COORDINATOR ||
         err == RD_KAFKA_RESP_ERR_COORDINATOR_LOAD_IN_PROGRESS ||
         err == RD_KAFKA_RESP_ERR_COORDINATOR_NOT_AVAILABLE;
}

// Asks again while the coordinator is busy, for a bounded time.
template <class Call>
auto retry_while_coordinator_busy(Call&& call) -> decltype(call()) {
  auto deadline = Clock::now() + Millis(8000);
  while (true) {
    auto result = call();
    if (result.ok() || !result.error().transient || Clock::now() >= deadline) return result;
    std::this_thread::sleep_for(Millis(200));
  }
}

}  // namespace ravlin
