// Trends against the real broker: a member of a group commits at a chosen pace while a producer
// writes at another, and the backend, sampling every half second, says what a user watching
// the group should be told: catching up (and when it clears), falling behind, stalled, caught
// up. Each loop turn both writes and commits, so the ratio of the two rates holds however busy
// the machine is; only the time to clear depends on the pace, and gets a wide tolerance.
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/loopback_listener.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

class GroupTrend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ =
        std::make_unique<BackendProcess>(std::vector<std::string>{"--app.trends.interval-ms=500"});
  }

  json trend(const std::string& group) {
    Answer a = backend_->post("/api/groups/trend",
                              {{"cluster", plaintext_connection()}, {"group", group}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  }

  // Runs `turn` every 100 ms until the group's state is `state`, for at most a minute;
  // answers the trend that said it.
  json run_until(const std::string& group, const std::string& state,
                 const std::function<void()>& turn) {
    auto deadline = Steady::now() + std::chrono::seconds(60);
    json last;
    while (Steady::now() < deadline) {
      turn();
      last = trend(group);
      if (last["state"] == state) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "never " << state << "; last: " << last.dump();
    return last;
  }

  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};

TEST_F(GroupTrend, ReachesEachStateAsTheConsumerAndProducerPaceChange) {
  std::string topic = unique_name("trend"), group = unique_name("group-trend");
  seed_.create_topic(topic, 1);
  seed_.produce_many(topic, 0, 3000);
  LiveMember member(group, topic, LiveMember::Commits::Manual);
  for (int i = 0; i < 200 && !member.assigned(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(member.assigned());
  int64_t committed = 0, end = 3000;
  member.commit(0, committed);
  EXPECT_EQ(trend(group)["state"], "collecting") << "followed from its first view";

  // 3000 behind; each turn 10 written and 40 consumed.
  json t = run_until(group, "catchingUp", [&] {
    seed_.produce_many(topic, 0, 10);
    end += 10;
    committed = std::min(end, committed + 40);
    member.commit(0, committed);
  });
  EXPECT_LT(t["lagRate"].get<double>(), 0) << t;
  EXPECT_GT(t["consumeRate"].get<double>(), t["produceRate"].get<double>()) << t;
  ASSERT_TRUE(t["clearInMs"].is_number()) << t;
  // The estimate against the time it really takes at the same pace: within a factor of two
  // either way, as a busy machine's turns vary in length.
  const double estimate_ms = t["clearInMs"];
  auto started = Steady::now();
  t = run_until(group, "caughtUp", [&] {
    seed_.produce_many(topic, 0, 10);
    end += 10;
    committed = std::min(end, committed + 40);
    member.commit(0, committed);
  });
  double took_ms = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
  EXPECT_GT(took_ms, estimate_ms / 2) << t;
  EXPECT_LT(took_ms, estimate_ms * 2 + 2000) << t;
  EXPECT_EQ(t["lag"], 0);

  // Each turn 40 written, 10 consumed.
  t = run_until(group, "fallingBehind", [&] {
    seed_.produce_many(topic, 0, 40);
    end += 40;
    committed = std::min(end, committed + 10);
    member.commit(0, committed);
  });
  EXPECT_GT(t["lagRate"].get<double>(), 0) << t;
  EXPECT_GT(t["lag"].get<int64_t>(), 0) << t;

  // Records keep coming, and the consumer commits nothing more.
  t = run_until(group, "stalled", [&] {
    seed_.produce_many(topic, 0, 10);
    end += 10;
  });
  EXPECT_GT(t["lag"].get<int64_t>(), 0);

  // The history keeps the lag over time, oldest first, on the wall clock.
  ASSERT_GT(t["history"].size(), 5u) << t;
  EXPECT_LE(t["history"].front()["at"].get<int64_t>(), t["history"].back()["at"].get<int64_t>());
  EXPECT_EQ(t["history"].back()["members"], 1);
  ASSERT_EQ(t["partitions"].size(), 1u);
  EXPECT_EQ(t["partitions"][0]["topic"], topic);
}

// How many changes of `kind` the answer marks after the sample at `after_ms`.
int marks(const json& t, const std::string& kind, int64_t after_ms) {
  int count = 0;
  for (const auto& m : t["marks"])
    if (m["kind"] == kind && m["at"].get<int64_t>() > after_ms) ++count;
  return count;
}

TEST_F(GroupTrend, MarksMemberChangesAndResetsAndKeepsEachPartitionsLag) {
  std::string topic = unique_name("trend-marks"), group = unique_name("group-trend-marks");
  seed_.create_topic(topic, 2);
  seed_.produce_many(topic, 0, 30);
  seed_.produce_many(topic, 1, 10);
  seed_.commit(group, {{{topic, 0}, 20}, {{topic, 1}, 10}});
  json t = run_until(group, "noActiveMembers", [] {});
  int64_t before_join = t["history"].back()["at"];
  {
    LiveMember member(group, topic, LiveMember::Commits::Manual);
    for (int i = 0; i < 300 && marks(t, "members", before_join) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      t = trend(group);
    }
    EXPECT_EQ(marks(t, "members", before_join), 1) << t["marks"];
    EXPECT_EQ(t["history"].back()["members"], 1);
  }
  t = run_until(group, "noActiveMembers", [] {});
  int64_t before_reset = t["history"].back()["at"];
  EXPECT_GE(marks(t, "members", before_join), 2) << "the leave is marked too: " << t["marks"];
  EXPECT_EQ(marks(t, "reset", 0), 0) << t["marks"];

  // To the end: forward, which the offsets alone would not tell from consumption.
  Answer reset = backend_->post("/api/groups/reset-offsets", {{"cluster", plaintext_connection()},
                                                              {"group", group},
                                                              {"strategy", "latest"},
                                                              {"timestamp", nullptr},
                                                              {"partitions", nullptr}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  t = run_until(group, "caughtUp", [] {});
  EXPECT_EQ(marks(t, "reset", before_reset), 1) << t["marks"];
  // Back to the start with another tool: the offsets moved back.
  int64_t before_rewind = t["history"].back()["at"];
  seed_.commit(group, {{{topic, 0}, 0}, {{topic, 1}, 0}});
  t = run_until(group, "noActiveMembers", [] {});
  EXPECT_EQ(marks(t, "reset", before_rewind), 1) << t["marks"];

  // Each partition's lag over the same samples as the group's.
  ASSERT_EQ(t["partitionHistory"].size(), 2u) << t;
  json lags = json::object();
  for (const auto& p : t["partitionHistory"]) {
    EXPECT_EQ(p["lag"].size(), t["history"].size());
    EXPECT_EQ(p["timeLagMs"].size(), t["history"].size());
    lags[std::to_string(p["partition"].get<int>())] = p["lag"].back();
  }
  EXPECT_EQ(lags["0"], 30);
  EXPECT_EQ(lags["1"], 10);
  EXPECT_EQ(t["history"].back()["lag"], 40);
  EXPECT_EQ(t["partitionHistoryLeftOut"], 0);
}

// The time behind over the samples comes from when the end offsets passed the committed offset,
// not from reading records: it grows with the wall clock while nothing is consumed.
TEST_F(GroupTrend, TimeBehindGrowsFromWhenTheUnconsumedRecordsCame) {
  std::string topic = unique_name("trend-behind"), group = unique_name("group-trend-behind");
  seed_.create_topic(topic, 1);
  seed_.produce_many(topic, 0, 5);
  seed_.commit(group, {{{topic, 0}, 5}});
  run_until(group, "caughtUp", [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a sample with the end at 5
  auto written_before = std::chrono::system_clock::now();
  seed_.produce_many(topic, 0, 3);
  auto written_after = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  json t = trend(group);
  const json& last = t["history"].back();
  ASSERT_TRUE(last["timeLagMs"].is_number()) << t;
  auto ms_since = [&](std::chrono::system_clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::time_point(std::chrono::milliseconds(last["at"])) - then)
        .count();
  };
  // The crossing lies between two samples half a second apart: the estimate may be off by one.
  EXPECT_GE(last["timeLagMs"].get<int64_t>(), ms_since(written_after) - 600) << t;
  EXPECT_LE(last["timeLagMs"].get<int64_t>(), ms_since(written_before) + 600) << t;
  EXPECT_EQ(t["history"].front()["timeLagMs"], 0) << "caught up at first";
}

TEST_F(GroupTrend, ATopicsProduceRateFollowsItsWritesPerPartition) {
  std::string topic = unique_name("topic-trend");
  seed_.create_topic(topic, 3);
  auto topic_trend = [&] {
    Answer a = backend_->post("/api/topics/trend",
                              {{"cluster", plaintext_connection()}, {"topic", topic}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  };
  json t = topic_trend();
  auto deadline = Steady::now() + std::chrono::seconds(60);
  while (Steady::now() < deadline && t["history"].size() < 8) {
    seed_.produce_many(topic, 1, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t = topic_trend();
  }
  ASSERT_GE(t["history"].size(), 8u) << t;
  ASSERT_EQ(t["partitions"].size(), 3u) << t;
  EXPECT_EQ(t["partitions"][0]["produceRate"], 0);
  EXPECT_GT(t["partitions"][1]["produceRate"].get<double>(), 0);
  EXPECT_EQ(t["partitions"][2]["produceRate"], 0);
  EXPECT_EQ(t["partitions"][0]["endOffset"], 0);
  EXPECT_GT(t["partitions"][1]["endOffset"].get<int64_t>(), 0);
  EXPECT_TRUE(t["history"].front()["rate"].is_null()) << "no rate before a second sample";
  double written = 0;
  for (size_t i = 1; i < t["history"].size(); ++i) written += t["history"][i]["rate"].get<double>();
  EXPECT_GT(written, 0);
  EXPECT_DOUBLE_EQ(t["produceRate"].get<double>(), t["partitions"][1]["produceRate"].get<double>());

  Answer missing = backend_->post("/api/topics/trend", {{"cluster", plaintext_connection()},
                                                        {"topic", unique_name("no-such")}});
  ASSERT_EQ(missing.status, 200) << missing.body;
  EXPECT_TRUE(missing.body["history"].empty());
}

TEST_F(GroupTrend, AGroupWithoutMembersAndLagSaysSo) {
  std::string topic = unique_name("trend-idle"), group = unique_name("group-trend-idle");
  seed_.create_topic(topic, 1);
  seed_.produce_many(topic, 0, 20);
  seed_.commit(group, {{{topic, 0}, 5}});
  json t = run_until(group, "noActiveMembers", [] {});
  EXPECT_EQ(t["lag"], 15);
}

TEST_F(GroupTrend, AClusterThatDoesNotAnswerDelaysNoOtherClustersSamples) {
  std::string topic = unique_name("trend-two"), group = unique_name("group-trend-two");
  seed_.create_topic(topic, 1);
  seed_.produce_many(topic, 0, 20);
  seed_.commit(group, {{{topic, 0}, 5}});
  // A peer that accepts connections and never answers: its sampling waits for Kafka calls to
  // time out.
  std::vector<int> held;
  std::mutex held_mutex;
  LoopbackListener silent([&](int client) {
    std::lock_guard lock(held_mutex);
    held.push_back(client);
  });
  json nowhere = plaintext_connection();
  nowhere["bootstrapServers"] = silent.address();
  Answer dead = backend_->post("/api/groups/trend", {{"cluster", nowhere}, {"group", "g"}});
  ASSERT_EQ(dead.status, 200) << dead.body;
  json t = run_until(group, "noActiveMembers", [] {});
  EXPECT_GE(t["history"].size(), 1u);
  std::lock_guard lock(held_mutex);
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace ravlin::testing
