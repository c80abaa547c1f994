#pragma once
// Test support: a second Kafka client, independent of the backend, that makes the data the
// tests read back (topics, records with chosen timestamps, committed offsets, a live group
// member) and runs Kafka's own command-line tools for ground truth.
#include <librdkafka/rdkafka.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ravlin::testing {

// The test broker's address for a listener kind ("PLAINTEXT", "SASL_PLAINTEXT", ...), or
// empty when the tests run without a broker.
std::string broker_address(const std::string& listener = "PLAINTEXT");
// A setting the test command exports (the broker's users, the three-node cluster's address…),
// or empty when it is not set.
std::string test_setting(const char* name);
nlohmann::json plaintext_connection();
// A name no other test run has used.
std::string unique_name(const std::string& prefix);

class KafkaSeed {
 public:
  explicit KafkaSeed(const std::string& bootstrap = broker_address());
  ~KafkaSeed();

  using Configs = std::vector<std::pair<std::string, std::string>>;
  // Creates the topic and waits until each of its partitions has a leader; throws when the
  // broker refuses it.
  void create_topic(const std::string& topic, int partitions, int replication_factor = 1);
  // The same for many topics with the same layout and configs, checking each topic's result.
  // `within` bounds each admin call and the wait for leaders: thousands of topics take minutes.
  void create_topics(const std::vector<std::string>& topics, int partitions,
                     const Configs& configs = {},
                     std::chrono::seconds within = std::chrono::seconds(20),
                     int replication_factor = 1);
  void delete_topic(const std::string& topic);
  // Waits for the broker's acknowledgement.
  void produce(const std::string& topic, int partition, const std::optional<std::string>& key,
               const std::optional<std::string>& value, int64_t timestamp = 0,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Writes `count` small records to one partition, acknowledged together.
  void produce_many(const std::string& topic, int partition, int count);
  struct Record {
    int partition = 0;
    std::string value;
    int64_t timestamp = 0;  // 0: the producer's clock
  };
  // Writes the records in order, acknowledged together.
  void produce_all(const std::string& topic, const std::vector<Record>& records);
  // Writes each record in a committed transaction of its own, so a commit marker follows it
  // and takes an offset of its own.
  void produce_in_transactions(const std::string& topic, const std::vector<Record>& records);
  // Commits offsets for a group without joining it, leaving the group empty.
  void commit(const std::string& group,
              const std::map<std::pair<std::string, int>, int64_t>& offsets);

  // One right on one topic or group, named exactly (no prefix or wildcard).
  struct Right {
    rd_kafka_ResourceType_t resource;
    std::string name;
    rd_kafka_AclOperation_t operation;
  };
  // Allows `principal` ("User:outsider") these rights from any host, with Kafka's Admin API,
  // and waits until the broker's authorizer shows them; throws when Kafka refuses one.
  void grant(const std::string& principal, const std::vector<Right>& rights);

 private:
  // Waits until every record sent is answered and throws when the broker refused one.
  void flush_acknowledged(int timeout_ms);

  std::string bootstrap_;
  std::string first_refusal_;  // written by the delivery reports, read after a flush
  rd_kafka_t* producer_ = nullptr;
};

// A consumer that joins `group`, subscribed to `topic`, and keeps polling until destroyed.
// With Commits::Manual it commits nothing of its own: the test commits chosen offsets, as a
// consumer working at a chosen pace would.
class LiveMember {
 public:
  enum class Commits { Auto, Manual };
  LiveMember(const std::string& group, const std::string& topic, Commits commits = Commits::Auto);
  ~LiveMember();
  // Whether the group has assigned this member a partition yet.
  bool assigned();
  // Commits `offset` for `partition` of the topic and waits for Kafka's answer; throws on failure.
  void commit(int partition, int64_t offset);

 private:
  rd_kafka_t* consumer_;
  std::string topic_;
  std::atomic<bool> stop_{false};
  std::thread poller_;
};

// A record as Kafka's console consumer reads it (isolation read_uncommitted, like the backend).
struct ConsumedRecord {
  int partition = 0;
  int64_t offset = 0;
  int64_t timestamp = 0;
};
// Every record of a topic, read with Kafka's own console consumer; `expected` is how many to wait for.
std::vector<ConsumedRecord> consume_with_kafka_tool(const std::string& topic, int expected);

// Runs one of Kafka's command-line tools (a main class and its arguments); returns its output.
std::string run_kafka_tool(const std::string& main_class, const std::vector<std::string>& args);

}  // namespace ravlin::testing
