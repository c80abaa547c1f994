// The range reader's stop rules, in process against the real broker: which records it hands
// over and how each kind of stop ends the read.
#include "kafka/range_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

class RangeReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    ClusterConnection connection;
    connection.bootstrap_servers = broker_address();
    connection.security_protocol = "PLAINTEXT";
    auto created = KafkaClient::create(connection, ClientRole::Consumer);
    ASSERT_TRUE(created.ok()) << created.error().message;
    consumer_ = std::move(*created);
    topic_ = unique_name("ranges");
    seed_.create_topic(topic_, 2);
    std::vector<KafkaSeed::Record> records;
    for (int i = 0; i < 10; ++i)
      records.push_back({0, "a" + std::to_string(i)}),
          records.push_back({1, "b" + std::to_string(i)});
    seed_.produce_all(topic_, records);
  }

  // Reads and lists "p<partition>@<offset>" in the order handed over per partition.
  ReadOutcome read(const std::vector<ReadRange>& ranges, const ReadControl& control,
                   std::vector<std::string>& seen, int stop_after = 0) {
    auto outcome = read_ranges(*consumer_, ranges, control, [&](const rd_kafka_message_t& m) {
      seen.push_back("p" + std::to_string(m.partition) + "@" + std::to_string(m.offset));
      return stop_after && int(seen.size()) >= stop_after ? RecordVerdict::StopAll
                                                          : RecordVerdict::Continue;
    });
    EXPECT_TRUE(outcome.ok()) << outcome.error().message;
    return outcome.ok() ? *outcome : ReadOutcome::TimedOut;
  }

  std::unique_ptr<KafkaClient> consumer_;
  std::string topic_;
  KafkaSeed seed_;
};

size_t count_of(const std::vector<std::string>& seen, const std::string& prefix) {
  return size_t(std::count_if(seen.begin(), seen.end(),
                              [&](const auto& s) { return s.rfind(prefix, 0) == 0; }));
}

TEST_F(RangeReader, EndsEachRangeByItsOwnRule) {
  std::vector<std::string> seen;
  ReadControl control;
  control.deadline = Clock::now() + Millis(20000);
  ReadProgress last;
  control.on_progress = [&](const ReadProgress& p) { last = p; };
  // Offsets 2..5 of one partition; at most 3 records of the other; an empty range.
  EXPECT_EQ(read({{topic_, 0, 2, 6}, {topic_, 1, 0, 10, 3}, {topic_, 1, 5, 5}}, control, seen),
            ReadOutcome::Complete);
  std::vector<std::string> p0(seen.begin(), seen.end());
  std::erase_if(p0, [](const auto& s) { return s.rfind("p0@", 0) != 0; });
  EXPECT_EQ(p0, (std::vector<std::string>{"p0@2", "p0@3", "p0@4", "p0@5"}));
  EXPECT_EQ(count_of(seen, "p1@"), 3u);
  EXPECT_EQ(last.records, 7u);
  EXPECT_EQ(last.ranges_open, 0u);
  EXPECT_EQ(last.ranges_total, 2u);

  // The same consumer reads again: what the last read paused is read afresh.
  seen.clear();
  EXPECT_EQ(read({{topic_, 1, 0, 10}}, control, seen), ReadOutcome::Complete);
  EXPECT_EQ(seen.size(), 10u);
}

TEST_F(RangeReader, StopsOnTheCallbackTheFlagOrTheDeadline) {
  ReadControl control;
  control.deadline = Clock::now() + Millis(20000);
  std::vector<std::string> seen;
  EXPECT_EQ(read({{topic_, 0, 0, 10}, {topic_, 1, 0, 10}}, control, seen, /*stop_after=*/5),
            ReadOutcome::Stopped);
  EXPECT_EQ(seen.size(), 5u);

  // A live range waits for new records until it is cancelled, not until the far deadline.
  std::atomic<bool> cancel{false};
  control.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(Millis(500));
    cancel = true;
  });
  seen.clear();
  EXPECT_EQ(read({{topic_, 0, 0, kNoEnd}}, control, seen), ReadOutcome::Cancelled);
  canceller.join();
  EXPECT_EQ(seen.size(), 10u) << "every record there was, then the wait";

  control.cancel = nullptr;
  control.deadline = Clock::now() + Millis(300);
  seen.clear();
  EXPECT_EQ(read({{topic_, 1, 0, kNoEnd}}, control, seen), ReadOutcome::TimedOut);
}

// Offsets that give no record (deleted since the read was planned, transaction markers) are
// looked at again where they sit at a range's beginning or end; the read still hands over
// exactly the records there are, once each.
TEST_F(RangeReader, ReadsWholeWhereOffsetsGiveNoRecord) {
  ReadControl control;
  control.deadline = Clock::now() + Millis(20000);
  std::vector<std::string> seen;
  auto json_file = std::filesystem::temp_directory_path() / (topic_ + "-delete.json");
  {
    std::ofstream out(json_file);
    out << R"({"version":1,"partitions":[{"topic":")" << topic_
        << R"(","partition":0,"offset":5}]})";
  }
  run_kafka_tool(
      "org.apache.kafka.tools.DeleteRecordsCommand",
      {"--bootstrap-server", broker_address(), "--offset-json-file", json_file.string()});
  std::filesystem::remove(json_file);
  // Planned from offset 0, as before the delete; and a range that ends inside what is left.
  EXPECT_EQ(read({{topic_, 0, 0, 10}, {topic_, 1, 4, 8}}, control, seen), ReadOutcome::Complete);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"p0@5", "p0@6", "p0@7", "p0@8", "p0@9", "p1@4", "p1@5",
                                            "p1@6", "p1@7"}));

  // Each record followed by its transaction's commit marker.
  std::string markers = unique_name("ranges-markers");
  seed_.create_topic(markers, 1);
  seed_.produce_in_transactions(markers, {{0, "x0"}, {0, "x1"}, {0, "x2"}});
  seen.clear();
  auto outcome =
      read_ranges(*consumer_, {{markers, 0, 0, 6}}, control, [&](const rd_kafka_message_t& m) {
        seen.push_back(std::to_string(m.offset));
        return RecordVerdict::Continue;
      });
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(*outcome, ReadOutcome::Complete);
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "2", "4"}));
}

// A fetch Kafka refuses for lack of rights ends the read as a refusal naming the topic, told
// apart from a missing topic by Kafka's error code.
TEST(RangeReaderRights, AFetchTheLoginMayNotMakeIsARefusalNamingTheTopic) {
  const std::string user = test_setting("RAVLIN_KAFKA_OUTSIDER_USER");
  if (broker_address().empty() || user.empty())
    GTEST_SKIP() << "needs the test broker's outsider login";
  KafkaSeed seed;
  const std::string topic = unique_name("ranges-describe-only");
  seed.create_topic(topic, 1);
  seed.produce(topic, 0, std::nullopt, "hidden");
  seed.grant("User:" + user, {{RD_KAFKA_RESOURCE_TOPIC, topic, RD_KAFKA_ACL_OPERATION_DESCRIBE}});
  ClusterConnection connection;
  connection.bootstrap_servers = broker_address("SASL_PLAINTEXT");
  connection.security_protocol = "SASL_PLAINTEXT";
  connection.sasl_mechanism = "PLAIN";
  connection.sasl_username = user;
  connection.sasl_password = test_setting("RAVLIN_KAFKA_OUTSIDER_PASSWORD");
  auto consumer = KafkaClient::create(connection, ClientRole::Consumer);
  ASSERT_TRUE(consumer.ok()) << consumer.error().message;

  ReadControl control;
  control.deadline = Clock::now() + Millis(20000);
  auto outcome = read_ranges(**consumer, {{topic, 0, 0, 1}}, control,
                             [](const rd_kafka_message_t&) { return RecordVerdict::Continue; });
  ASSERT_FALSE(outcome.ok()) << "the read ended as " << int(*outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Forbidden) << outcome.error().message;
  EXPECT_EQ(outcome.error().code, "topic_not_authorized") << outcome.error().message;
  EXPECT_EQ(outcome.error().values.topic, topic);
}

}  // namespace
}  // namespace ravlin::testing
