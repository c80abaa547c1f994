// A cluster that has lost a broker: partitions without a leader and with missing replicas.
// Runs against the three-node cluster of tests/backend-trio (skipped elsewhere), and stops one
// of its nodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// Seeds topics while all three nodes run, stops node 3, waits for the cluster to notice, then
// checks each view in turn. The node is not started again here, so whatever runs next on this
// cluster finds two brokers.
TEST(TrioCluster, ABrokerDownLeavesEveryViewReadable) {
  const std::string bootstrap = test_setting("RAVLIN_TRIO_BOOTSTRAP");
  if (bootstrap.empty()) GTEST_SKIP() << "needs the three-node cluster (tests/backend-trio)";
  BackendProcess backend;
  KafkaSeed seed(bootstrap);
  json cluster = plaintext_connection();
  cluster["bootstrapServers"] = bootstrap;
  const std::string replicated = unique_name("replicated"), single = unique_name("single"),
                    gone = unique_name("gone"), group = unique_name("group");
  // Three replicas let every partition of `replicated` survive the loss of a node, while the
  // single replica of each `single` partition goes down with its broker.
  seed.create_topic(replicated, 3, 3);
  seed.create_topic(single, 3, 1);
  seed.create_topic(gone, 1, 1);
  for (int p = 0; p < 3; ++p) {
    seed.produce(replicated, p, std::nullopt, "r");
    seed.produce(single, p, std::nullopt, "s");
  }
  // Every commit is at offset 0, so each partition of `single`, holding one record, starts with a
  // lag of 1. `gone` has to exist for its commit, hence the delete afterwards.
  seed.commit(group, {{{single, 0}, 0}, {{single, 1}, 0}, {{single, 2}, 0}, {{gone, 0}, 0}});
  seed.delete_topic(gone);

  Answer before = backend.post("/api/topics/describe", {{"cluster", cluster}, {"topic", single}});
  ASSERT_EQ(before.status, 200) << before.body;
  int lost = -1;
  // The partition to lose is looked up because the broker that leads it is chosen when the topic
  // is created. If node 3 leads none, the assertion below stops the test before any node is
  // stopped.
  for (const auto& p : before.body["partitions"])
    if (p["leader"] == 3) lost = p["partition"];
  ASSERT_GE(lost, 0) << "no partition of " << single << " is led by node 3: " << before.body;
  // Any partition other than the lost one will do: 1 when partition 0 is lost, otherwise 0.
  const int kept = lost == 0 ? 1 : 0;

  ASSERT_EQ(std::system((test_setting("RAVLIN_TRIO_STOP_NODE") + " 3").c_str()), 0);
  Answer overview;
  // The brokers need time to notice the loss, so the overview is asked up to 60 times with half a
  // second between, about 30 seconds plus the requests. Both numbers must match before the loop
  // ends early; otherwise the last answer goes on to the checks below.
  for (int i = 0; i < 60; ++i) {
    overview = backend.post("/api/cluster/overview", cluster);
    if (overview.status == 200 && overview.body["stats"]["offline"] == 1 &&
        overview.body["stats"]["brokers"] == 2)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(overview.body["stats"]["offline"], 1) << overview.body;
  EXPECT_EQ(overview.body["stats"]["brokers"], 2);
  // The three replicated partitions lost a replica; the offline one has no in-sync replica left.
  EXPECT_EQ(overview.body["stats"]["underReplicated"], 4) << overview.body;

  auto started = std::chrono::steady_clock::now();
  Answer metrics = backend.post("/api/cluster/metrics", cluster);
  EXPECT_EQ(metrics.status, 200) << metrics.body;
  EXPECT_EQ(metrics.body["messages"], 3 + 2) << "the offline partition counts nothing";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "nothing waits for a lost leader";

  Answer described =
      backend.post("/api/topics/describe", {{"cluster", cluster}, {"topic", single}});
  ASSERT_EQ(described.status, 200) << described.body;
  // The partition number serves as the array index, which relies on the answer listing partitions
  // in order from 0.
  const json& offline = described.body["partitions"][lost];
  EXPECT_EQ(offline["leader"], -1);
  EXPECT_EQ(offline["earliest"], -1);
  EXPECT_EQ(offline["latest"], -1);
  EXPECT_EQ(described.body["partitions"][kept]["latest"], 1);

  auto query = [&](json partition) {
    return backend.post("/api/messages/query", {{"cluster", cluster},
                                                {"topic", single},
                                                {"partition", partition},
                                                {"position", "earliest"},
                                                {"limit", 10}});
  };
  // A null partition asks for the whole topic. One offline partition must fail that query outright
  // instead of giving a partial page, while the query for `kept` alone still answers.
  Answer all = query(nullptr);
  EXPECT_EQ(all.status, 502) << all.body;
  EXPECT_NE(all.body["error"].get<std::string>().find("is offline"), std::string::npos) << all.body;
  Answer one = query(kept);
  EXPECT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body["messages"].size(), 1u);
  Answer produced =
      backend.post("/api/messages/produce",
                   {{"cluster", cluster}, {"topic", single}, {"partition", lost}, {"value", "x"}});
  EXPECT_EQ(produced.status, 502) << produced.body;

  Answer group_now = backend.post("/api/groups/describe", {{"cluster", cluster}, {"group", group}});
  ASSERT_EQ(group_now.status, 200) << group_now.body;
  for (const auto& o : group_now.body["offsets"]) {
    // A row for the deleted topic, if the group still lists one, is expected to look like the
    // offline partition: latest -1 and lag 0. The two readable partitions each have latest 1 minus
    // committed 0, which makes the total lag of 2.
    bool unreadable = o["topic"] == gone || (o["topic"] == single && o["partition"] == lost);
    EXPECT_EQ(o["latest"], unreadable ? -1 : 1) << o;
    EXPECT_EQ(o["lag"], unreadable ? 0 : 1) << o;
  }
  EXPECT_EQ(group_now.body["totalLag"], 2);
  // The request names no topic, so it covers the offline partition too, and the reset is expected
  // to be refused with an error that says why.
  Answer reset = backend.post("/api/groups/reset-offsets",
                              {{"cluster", cluster}, {"group", group}, {"strategy", "latest"}});
  EXPECT_EQ(reset.status, 502) << reset.body;
  EXPECT_NE(reset.body["error"].get<std::string>().find("offline"), std::string::npos)
      << reset.body;
}

}  // namespace
}  // namespace ravlin::testing
