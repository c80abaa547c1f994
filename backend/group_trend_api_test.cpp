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
