// Time lag against the real broker: the age of the first unconsumed record of each partition,
// its time checked against Kafka's own console consumer, for producer and broker timestamps,
// a producer clock that runs ahead, a caught-up group, and a login that may not read the topic.
#include <gtest/gtest.h>

#include <chrono>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// Wall clock in milliseconds since the epoch, the scale of Kafka's record timestamps, so the two
// can be subtracted.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The answer points into `description`, which must outlive it; null when the partition is not
// listed.
const json* offset_of(const json& description, int partition) {
  for (const auto& o : description["offsets"])
    if (o["partition"] == partition) return &o;
  return nullptr;
}

const json* listed(const json& list, const std::string& group) {
  for (const auto& g : list["groups"])
    if (g["groupId"] == group) return &g;
  return nullptr;
}

// The time Kafka's console consumer reads for each (partition, offset).
std::map<std::pair<int, int64_t>, int64_t> times_by_kafka_tool(const std::string& topic,
                                                               int records) {
  // The partition is part of the key because offsets are only unique within one partition.
  std::map<std::pair<int, int64_t>, int64_t> times;
  for (const auto& r : consume_with_kafka_tool(topic, records))
    times[{r.partition, r.offset}] = r.timestamp;
  return times;
}

class GroupTimeLag : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, so no test meets a null backend_.
  void SetUp() override {
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ = std::make_unique<BackendProcess>();
  }
  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};

// Partition 0 is behind with old records, partition 1 is behind with records from the future, and
// partition 2 is caught up, so one describe answer covers all three cases.
TEST_F(GroupTimeLag, IsTheAgeOfTheRecordAtTheCommittedOffsetAsKafkasToolReadsIt) {
  std::string topic = unique_name("time-lag"), group = unique_name("group-time-lag");
  seed_.create_topic(topic, 3);
  const int64_t hour = 3600 * 1000, start = now_ms();
  std::vector<KafkaSeed::Record> records;
  // Times a second apart give each offset its own time: the record at offset 1 is 3599000 ms older
  // than `start`, so reading a neighbouring record would fail the comparison.
  for (int i = 0; i < 4; ++i) records.push_back({0, "old", start - hour + 1000 * i});
  // A producer whose clock runs half an hour ahead: its records are "from the future" (within
  // the hour the broker accepts by default).
  for (int i = 0; i < 2; ++i) records.push_back({1, "ahead", start + hour / 2 + 1000 * i});
  for (int i = 0; i < 2; ++i) records.push_back({2, "read", 0});
  seed_.produce_all(topic, records);
  // A committed offset is the next one to read: 1 in partition 0 leaves the record at offset 1 as
  // the first unconsumed, while 2 in partition 2 is already past both its records.
  seed_.commit(group, {{{topic, 0}, 1}, {{topic, 1}, 0}, {{topic, 2}, 2}});
  auto truth = times_by_kafka_tool(topic, int(records.size()));
  ASSERT_EQ(truth.size(), records.size());

  // The clock is read on both sides of the request, so an age taken while it is answered must lie
  // between the two differences, however slow the request is.
  const int64_t before = now_ms();
  Answer d = backend_->post("/api/groups/describe",
                            {{"cluster", plaintext_connection()}, {"group", group}});
  const int64_t after = now_ms();
  ASSERT_EQ(d.status, 200) << d.body;
  struct Case {
    int partition;
    int64_t committed;
  };
  for (Case c : {Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE("partition " + std::to_string(c.partition));
    const json* o = offset_of(d.body, c.partition);
    ASSERT_TRUE(o) << d.body;
    int64_t record_time = truth.at({c.partition, c.committed});
    EXPECT_EQ((*o)["recordTimestamp"], record_time) << *o;
    EXPECT_EQ((*o)["timestampType"], "create");
    int64_t age = (*o)["timeLagMs"];
    EXPECT_GE(age, before - record_time);
    EXPECT_LE(age, after - record_time);
  }
  // The age should be near -1800000 ms; the bound of -1740000 leaves a minute for the steps since
  // `start`.
  EXPECT_LT((*offset_of(d.body, 1))["timeLagMs"].get<int64_t>(), -hour / 2 + 60000)
      << "a record time ahead of the clock is a negative age, not hidden";
  EXPECT_FALSE(offset_of(d.body, 2)->contains("timeLagMs")) << "caught up: no record to age";
  // The worst is the largest age: nearly an hour in partition 0 against about minus half an hour
  // in partition 1.
  EXPECT_EQ(d.body["timeLagMs"], (*offset_of(d.body, 0))["timeLagMs"]) << "the worst partition";
  EXPECT_EQ(d.body["timestampType"], "create");

  Answer list = backend_->post("/api/groups/list", plaintext_connection());
  ASSERT_EQ(list.status, 200);
  const json* g = listed(list.body, group);
  ASSERT_TRUE(g) << list.body;
  int64_t listed_age = (*g)["timeLagMs"];
  // The list is answered after `before` was taken, so that lower bound still holds; the upper one
  // needs a fresh clock reading, as `after` is too early.
  EXPECT_GE(listed_age, before - truth.at({0, 1}));
  EXPECT_LE(listed_age, now_ms() - truth.at({0, 1}));
}

TEST_F(GroupTimeLag, BrokerTimestampsAreSaidToBeTheBrokers) {
  std::string topic = unique_name("append-time"), group = unique_name("group-append-time");
  seed_.create_topics({topic}, 1, {{"message.timestamp.type", "LogAppendTime"}});
  const int64_t written = now_ms();
  // The producer's own time is replaced by the broker's.
  seed_.produce_all(topic, {{0, "a", 1000000000000}, {0, "b", 1000000000000}});
  seed_.commit(group, {{{topic, 0}, 0}});
  auto truth = times_by_kafka_tool(topic, 2);

  Answer d = backend_->post("/api/groups/describe",
                            {{"cluster", plaintext_connection()}, {"group", group}});
  ASSERT_EQ(d.status, 200) << d.body;
  const json* o = offset_of(d.body, 0);
  ASSERT_TRUE(o);
  EXPECT_EQ((*o)["recordTimestamp"], truth.at({0, 0}));
  // The minute allows for a broker clock behind this one, while the producer's 1000000000000 would
  // still fail by a wide margin.
  EXPECT_GE((*o)["recordTimestamp"].get<int64_t>(), written - 60000);
  EXPECT_EQ((*o)["timestampType"], "logAppend");
  EXPECT_EQ(d.body["timestampType"], "logAppend");
}

TEST_F(GroupTimeLag, IsZeroForACaughtUpGroupAndUnknownWhereTheLoginMayNotRead) {
  std::string topic = unique_name("time-lag-rights"), caught_up = unique_name("group-caught-up"),
              behind = unique_name("group-behind-unreadable");
  seed_.create_topic(topic, 1);
  seed_.produce_all(topic, {{0, "a", 0}, {0, "b", 0}});
  seed_.commit(caught_up, {{{topic, 0}, 2}});
  seed_.commit(behind, {{{topic, 0}, 0}});

  Answer d = backend_->post("/api/groups/describe",
                            {{"cluster", plaintext_connection()}, {"group", caught_up}});
  ASSERT_EQ(d.status, 200) << d.body;
  // The group as a whole answers 0 when caught up, whereas a caught-up partition has no timeLagMs
  // at all.
  EXPECT_EQ(d.body["timeLagMs"], 0);
  EXPECT_FALSE(d.body.contains("timeLagError"));

  // The checks on the caught-up group have run by now; only the part that needs the second login
  // is skipped.
  if (test_setting("RAVLIN_KAFKA_OUTSIDER_USER").empty())
    GTEST_SKIP() << "needs the test broker's outsider login";
  // Describe rights let the login see the committed and end offsets, but fetching a record needs
  // the read right on the topic, which is not granted here.
  seed_.grant("User:" + test_setting("RAVLIN_KAFKA_OUTSIDER_USER"),
              {{RD_KAFKA_RESOURCE_TOPIC, topic, RD_KAFKA_ACL_OPERATION_DESCRIBE},
               {RD_KAFKA_RESOURCE_GROUP, behind, RD_KAFKA_ACL_OPERATION_DESCRIBE}});
  json outsider = plaintext_connection();
  outsider.update({{"bootstrapServers", broker_address("SASL_PLAINTEXT")},
                   {"securityProtocol", "SASL_PLAINTEXT"},
                   {"saslMechanism", "PLAIN"},
                   {"saslUsername", test_setting("RAVLIN_KAFKA_OUTSIDER_USER")},
                   {"saslPassword", test_setting("RAVLIN_KAFKA_OUTSIDER_PASSWORD")}});
  d = backend_->post("/api/groups/describe", {{"cluster", outsider}, {"group", behind}});
  ASSERT_EQ(d.status, 200) << "the record lag still answers: " << d.body;
  // Two records written and offset 0 committed give 2 - 0 = 2, worked out from offsets alone.
  EXPECT_EQ(d.body["totalLag"], 2);
  EXPECT_TRUE(d.body["timeLagMs"].is_null()) << d.body;
  // A missing timeLagError reads as an empty text, in which the topic is not found, so this also
  // fails when no reason is given.
  EXPECT_NE(d.body.value("timeLagError", "").find(topic), std::string::npos) << d.body;
}

}  // namespace
}  // namespace ravlin::testing
