// Consumer groups against the real broker: listing, lag as Kafka's own tool reports it, every
// reset strategy on an empty group, and the refusal for a group with a live member.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;
using Offsets = std::map<std::pair<std::string, int>, int64_t>;

// Each test starts its own backend process in SetUp and talks to it over HTTP, while KafkaSeed
// prepares topics, records and commits on the broker directly. Tests write state through the seed,
// act through reset, and read the outcome back through describe or committed, so a reset is judged
// by what Kafka then holds and not just by its status. Topic and group names come from unique_name
// because the broker is shared between tests.
class GroupsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before backend_ is set, and gtest then does not run the test
    // body, so the bodies may use backend_ without a null check.
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ = std::make_unique<BackendProcess>();
  }

  Answer describe(const std::string& group) {
    return backend_->post("/api/groups/describe",
                          {{"cluster", plaintext_connection()}, {"group", group}});
  }

  // Uses EXPECT since ASSERT cannot be used in a function that returns a value. After a failed
  // describe whose body is an object without offsets, the loop sees a JSON null and the map comes
  // back empty, so the caller's comparison fails too.
  Offsets committed(const std::string& group) {
    Offsets out;
    Answer d = describe(group);
    EXPECT_EQ(d.status, 200) << d.body;
    for (const auto& o : d.body["offsets"]) out[{o["topic"], o["partition"]}] = o["committed"];
    return out;
  }

  // A nullptr argument becomes JSON null, which is how a strategy that needs no timestamp or
  // partitions is sent. Partitions is an object from "topic-partition" to an offset.
  Answer reset(const std::string& group, const std::string& strategy, json timestamp,
               json partitions) {
    return backend_->post("/api/groups/reset-offsets", {{"cluster", plaintext_connection()},
                                                        {"group", group},
                                                        {"strategy", strategy},
                                                        {"timestamp", timestamp},
                                                        {"partitions", partitions}});
  }

  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};

TEST_F(GroupsApi, DescribeMatchesKafkasOwnTool) {
  std::string topic = unique_name("lag"), group = unique_name("group-lag");
  seed_.create_topic(topic, 2);
  // Records alternate between the partitions: i = 0, 2, 4, 6 puts four in partition 0, and i = 1,
  // 3, 5 puts three in partition 1. With commits at 1 and 3 the lags are 4 - 1 = 3 and 3 - 3 = 0.
  for (int i = 0; i < 7; ++i) seed_.produce(topic, i % 2, std::nullopt, "v");
  seed_.commit(group, {{{topic, 0}, 1}, {{topic, 1}, 3}});

  Answer list = backend_->post("/api/groups/list", plaintext_connection());
  ASSERT_EQ(list.status, 200);
  auto listed = std::find_if(list.body["groups"].begin(), list.body["groups"].end(),
                             [&](const json& g) { return g["groupId"] == group; });
  ASSERT_NE(listed, list.body["groups"].end()) << list.body;
  // Comparing the whole object also catches an unexpected extra field. The time lag depends on the
  // clock, so its actual value is copied into the expectation and just its type is checked
  // afterwards.
  EXPECT_EQ(*listed, json({{"groupId", group},
                           {"state", "Empty"},
                           {"members", 0},
                           {"totalLag", 3},
                           {"timeLagMs", (*listed)["timeLagMs"]}}));
  EXPECT_TRUE((*listed)["timeLagMs"].is_number()) << *listed;

  Answer d = describe(group);
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.body["group"], group);
  EXPECT_EQ(d.body["state"], "Empty");
  EXPECT_EQ(d.body["members"], json::array());
  EXPECT_EQ(d.body["totalLag"], 3 + 0);

  // GROUP TOPIC PARTITION CURRENT-OFFSET LOG-END-OFFSET LAG ...
  std::string table =
      run_kafka_tool("org.apache.kafka.tools.consumer.group.ConsumerGroupCommand",
                     {"--bootstrap-server", broker_address(), "--describe", "--group", group});
  std::map<int, std::tuple<int64_t, int64_t, int64_t>> truth;
  std::istringstream lines(table);
  // A line counts when all six cells parse and the topic matches. The heading drops out because
  // its third cell is not a number.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::string g, t;
    int partition;
    int64_t current, end, lag;
    if (cells >> g >> t >> partition >> current >> end >> lag && t == topic)
      truth[partition] = {current, end, lag};
  }
  // Both sizes are checked before the loop, because truth[...] would silently insert zeros for a
  // partition the tool did not list.
  ASSERT_EQ(truth.size(), 2u) << table;
  ASSERT_EQ(d.body["offsets"].size(), 2u);
  for (const auto& o : d.body["offsets"]) {
    auto [current, end, lag] = truth[o["partition"].get<int>()];
    EXPECT_EQ(o["topic"], topic);
    EXPECT_EQ(o["committed"], current);
    EXPECT_EQ(o["latest"], end);
    EXPECT_EQ(o["lag"], lag);
  }
}

TEST_F(GroupsApi, ResetByEveryStrategyOnAnEmptyGroup) {
  // A "-" in the topic name: the partition is what follows the last one.
  std::string topic = unique_name("reset-a-b"), group = unique_name("group-reset");
  seed_.create_topic(topic, 2);
  const int64_t base = 1700000000000;
  for (int i = 0; i < 10; ++i) seed_.produce(topic, i % 2, std::nullopt, "v", base + 100 * i);
  // Starting at 2, in the middle of five records, makes both the earliest and the latest reset a
  // visible move.
  seed_.commit(group, {{{topic, 0}, 2}, {{topic, 1}, 2}});

  ASSERT_EQ(reset(group, "earliest", nullptr, nullptr).status, 200);
  EXPECT_EQ(committed(group), (Offsets{{{topic, 0}, 0}, {{topic, 1}, 0}}));

  ASSERT_EQ(reset(group, "latest", nullptr, nullptr).status, 200);
  EXPECT_EQ(committed(group), (Offsets{{{topic, 0}, 5}, {{topic, 1}, 5}}));
  EXPECT_EQ(describe(group).body["totalLag"], 0);

  // Partition 0 holds times base+0,200,..; partition 1 base+100,300,...
  Answer a = reset(group, "timestamp", base + 450, nullptr);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(committed(group), (Offsets{{{topic, 0}, 3}, {{topic, 1}, 2}}));

  a = reset(group, "timestamp", base + 100000, nullptr);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(committed(group), (Offsets{{{topic, 0}, 5}, {{topic, 1}, 5}}))
      << "nothing that recent: the end";

  a = reset(group, "offset", nullptr, {{topic + "-0", 1}, {topic + "-1", nullptr}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(committed(group), (Offsets{{{topic, 0}, 1}, {{topic, 1}, 5}}))
      << "a null leaves its partition alone";

  // Partition 1 holds five records, so its end offset is 5 and 6 lies beyond it.
  a = reset(group, "offset", nullptr, {{topic + "-1", 6}});
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_NE(a.body["error"].get<std::string>().find("outside"), std::string::npos);
  a = reset(group, "offset", nullptr, {{topic + "-7", 0}});
  EXPECT_EQ(a.status, 404) << a.body;
  EXPECT_EQ(committed(group), (Offsets{{{topic, 0}, 1}, {{topic, 1}, 5}}))
      << "refused resets change nothing";
}

TEST_F(GroupsApi, ResetIsRefusedWhileTheGroupHasAMember) {
  std::string topic = unique_name("live"), group = unique_name("group-live");
  seed_.create_topic(topic, 1);
  seed_.produce(topic, 0, std::nullopt, "v");
  // The commit is made before the member joins and sits at 1, so a reset to earliest that slipped
  // through would show as 0 in the last check.
  seed_.commit(group, {{{topic, 0}, 1}});
  LiveMember member(group, topic);
  Answer d;
  // Joining a group takes time, so this polls up to 100 times with 200 ms between tries, about 20
  // s plus the calls themselves. It waits for an assignment as well as for Stable, since the
  // checks below read both from the last answer.
  for (int i = 0; i < 100; ++i) {
    d = describe(group);
    if (d.status == 200 && d.body["state"] == "Stable" && !d.body["members"].empty() &&
        !d.body["members"][0]["assignments"].empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(d.body["state"], "Stable") << d.body;
  EXPECT_EQ(d.body["members"][0]["assignments"], json::array({topic + "-0"}));
  EXPECT_FALSE(d.body["members"][0]["consumerId"].get<std::string>().empty());
  EXPECT_FALSE(d.body["members"][0]["host"].get<std::string>().empty());

  Answer a = reset(group, "earliest", nullptr, nullptr);
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_NE(a.body["error"].get<std::string>().find("active member"), std::string::npos) << a.body;
  EXPECT_EQ(committed(group), (Offsets{{{topic, 0}, 1}}));
}

}  // namespace
}  // namespace ravlin::testing
