// Topic and consumer-group administration against the real broker, checked with Kafka's own
// command-line tools, and every change refused for a read-only connection.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;
using Offsets = std::map<std::pair<std::string, int>, int64_t>;

// The broker address goes first and the caller's arguments follow. The tool's printed text is
// returned for the helpers below to parse.
std::string topic_tool(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--bootstrap-server", broker_address()};
  all.insert(all.end(), args.begin(), args.end());
  return run_kafka_tool("org.apache.kafka.tools.TopicCommand", all);
}

bool tool_lists_topic(const std::string& topic) {
  std::istringstream lines(topic_tool({"--list"}));
  for (std::string line; std::getline(lines, line);)
    if (line == topic) return true;
  return false;
}

int tool_partition_count(const std::string& topic) {
  std::smatch m;
  std::string text = topic_tool({"--describe", "--topic", topic});
  // The -1 for a missing count equals no expected partition count, so an unknown topic shows up as
  // a failed comparison instead of an exception from std::stoi.
  return std::regex_search(text, m, std::regex("PartitionCount: (\\d+)")) ? std::stoi(m[1]) : -1;
}

// The topic's own overrides as Kafka's config tool prints them: "name=value,name=value".
std::map<std::string, std::string> tool_topic_overrides(const std::string& topic) {
  std::string text = run_kafka_tool("kafka.admin.ConfigCommand",
                                    {"--bootstrap-server", broker_address(), "--describe",
                                     "--entity-type", "topics", "--entity-name", topic});
  std::map<std::string, std::string> out;
  // The leading whitespace keeps the tool's heading line out, and the value may be empty. A line "
  // retention.ms=3600000 sensitive=false" gives retention.ms and 3600000.
  std::regex entry(R"(^\s+([a-z.]+)=(\S*) sensitive=)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) out[m[1]] = m[2];
  }
  return out;
}

// Earliest or end offsets per partition from Kafka's offset tool (time -2 or -1).
std::map<int, int64_t> tool_offsets(const std::string& topic, const std::string& time) {
  std::string text =
      run_kafka_tool("org.apache.kafka.tools.GetOffsetShell",
                     {"--bootstrap-server", broker_address(), "--topic", topic, "--time", time});
  std::map<int, int64_t> out;
  // A row reads "topic:partition:offset", so "orders:0:5" puts 5 under partition 0. regex_match
  // wants the whole line, which skips other output of the tool.
  std::regex row("^" + topic + ":(\\d+):(\\d+)$");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) out[std::stoi(m[1])] = std::stoll(m[2]);
  }
  return out;
}

// Committed offsets per partition as Kafka's consumer-group tool describes them.
Offsets tool_committed(const std::string& group) {
  std::string table =
      run_kafka_tool("org.apache.kafka.tools.consumer.group.ConsumerGroupCommand",
                     {"--bootstrap-server", broker_address(), "--describe", "--group", group});
  Offsets out;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::string g, t, current;
    int partition;
    // The heading line drops out because its third word is not an integer and the extraction
    // fails. A "-" marks a partition without a committed offset; it is left out of the map, so it
    // stays distinct from a commit at 0.
    if (cells >> g >> t >> partition >> current && g == group && current != "-")
      out[{t, partition}] = std::stoll(current);
  }
  return out;
}

bool tool_lists_group(const std::string& group) {
  std::istringstream lines(
      run_kafka_tool("org.apache.kafka.tools.consumer.group.ConsumerGroupCommand",
                     {"--bootstrap-server", broker_address(), "--list"}));
  for (std::string line; std::getline(lines, line);)
    if (line == group) return true;
  return false;
}

// The order of the tests matters: operator[] on a const json must not be used for a key that is
// absent. An answer without an error therefore gives false, and the calling test prints the body.
bool contains(const json& answer, const std::string& text) {
  return answer.is_object() && answer.contains("error") &&
         answer["error"].get<std::string>().find(text) != std::string::npos;
}

class AdminApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can use
    // backend_ without a null check.
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ = std::make_unique<BackendProcess>();
  }

  Answer call(const std::string& path, json body) {
    // Works on its own copy and overwrites any `cluster` the caller put in. A test that needs
    // another connection has to post through backend_ directly.
    body["cluster"] = plaintext_connection();
    return backend_->post(path, body);
  }

  // Passing nullptr for `configs` sends an explicit null, which the create cases below use for a
  // topic without settings.
  Answer create(const std::string& topic, int partitions, int replication, json configs,
                bool validate_only) {
    return call("/api/topics/create", {{"topic", topic},
                                       {"partitions", partitions},
                                       {"replicationFactor", replication},
                                       {"configs", configs},
                                       {"validateOnly", validate_only}});
  }

  // Re-keys the answered array by config name so that tests can write
  // configs(topic)["retention.ms"]. The status check is an EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  json configs(const std::string& topic) {
    Answer a = call("/api/topics/configs", {{"topic", topic}});
    EXPECT_EQ(a.status, 200) << a.body;
    json by_name = json::object();
    for (const auto& e : a.body["configs"]) by_name[e["name"].get<std::string>()] = e;
    return by_name;
  }

  // Reads through the backend, whereas tool_committed asks Kafka's tool; the preview test uses
  // both, so that the backend is not its own only witness.
  Offsets committed(const std::string& group) {
    Answer d = call("/api/groups/describe", {{"group", group}});
    EXPECT_EQ(d.status, 200) << d.body;
    Offsets out;
    for (const auto& o : d.body["offsets"]) out[{o["topic"], o["partition"]}] = o["committed"];
    return out;
  }

  // Filled in SetUp. gtest builds a new fixture for each test, so no test inherits this object
  // from another.
  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};

TEST_F(AdminApi, CreateValidatesWithKafkaFirstThenCreatesWithConfigs) {
  std::string topic = unique_name("create");
  json settings = {{"retention.ms", "3600000"}, {"cleanup.policy", "compact"}};

  // The same request is sent twice with only the last flag changed. Had the validation created the
  // topic, the second request would meet an existing one.
  Answer checked = create(topic, 3, 1, settings, true);
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(checked.body["created"], false);
  EXPECT_FALSE(tool_lists_topic(topic)) << "validate-only creates nothing";

  Answer made = create(topic, 3, 1, settings, false);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.body["created"], true);
  EXPECT_EQ(made.body["collisions"], json::array());
  EXPECT_EQ(tool_partition_count(topic), 3);
  auto overrides = tool_topic_overrides(topic);
  EXPECT_EQ(overrides["retention.ms"], "3600000");
  EXPECT_EQ(overrides["cleanup.policy"], "compact");
  // Listed at once: the answer came only once Kafka showed the topic.
  Answer list = backend_->post("/api/topics/list", plaintext_connection());
  // The list holds plain names, so std::find can compare its entries with the string directly.
  EXPECT_NE(std::find(list.body["topics"].begin(), list.body["topics"].end(), topic),
            list.body["topics"].end());
}

TEST_F(AdminApi, CreateRefusesWhatKafkaWouldRefuseAndCreatesNothing) {
  std::string existing = unique_name("taken");
  seed_.create_topic(existing, 1);
  std::string dotted = unique_name("dot") + ".x";
  seed_.create_topic(dotted, 1);
  // Swaps the final ".x" for "_x". Kafka treats the two names as colliding, because dots and
  // underscores become the same character in its metric names.
  std::string underscored = dotted.substr(0, dotted.size() - 2) + "_x";

  // `says` is a fragment of the expected error rather than its full text. The replication case
  // asks for two replicas and so relies on a test cluster of exactly one broker.
  struct Case {
    const char* what;
    std::string topic;
    int partitions, replication;
    json configs;
    int status;
    std::string says;
  } cases[] = {
      {"empty name", "", 1, 1, nullptr, 400, "must not be empty"},
      {"a lone dot", ".", 1, 1, nullptr, 400, "may not be named '.'"},
      {"two dots", "..", 1, 1, nullptr, 400, "may not be named '..'"},
      {"a space", "has space", 1, 1, nullptr, 400, "only letters"},
      {"non-ASCII letters", "t\xC3\xA9st", 1, 1, nullptr, 400, "only letters"},
      {"250 characters", std::string(250, 'a'), 1, 1, nullptr, 400, "at most 249"},
      {"no partitions", unique_name("zero"), 0, 1, nullptr, 400, "between 1 and"},
      {"more replicas than brokers", unique_name("rf"), 1, 2, nullptr, 400,
       "more than the 1 broker"},
      {"a value Kafka refuses",
       unique_name("bad-value"),
       1,
       1,
       {{"retention.ms", "soon"}},
       400,
       "retention.ms"},
      {"a config Kafka does not know",
       unique_name("bad-name"),
       1,
       1,
       {{"no.such.config", "1"}},
       400,
       "no.such.config"},
      {"an existing topic", existing, 1, 1, nullptr, 409, "already exists"},
      {"a name that collides", underscored, 1, 1, nullptr, 400, "collides"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Validation and real creation must refuse alike: a check that passed and was followed by a
    // refused create would mislead the user.
    for (bool validate_only : {true, false}) {
      Answer a = create(c.topic, c.partitions, c.replication, c.configs, validate_only);
      EXPECT_EQ(a.status, c.status) << a.body;
      EXPECT_TRUE(contains(a.body, c.says)) << a.body;
    }
  }
  // Fetched once, after all cases have run. The existing topic belongs in the list, and names of
  // up to two characters are skipped because a search for "" or "." before a line end would match
  // other lines.
  std::string listed = topic_tool({"--list"});
  for (const auto& c : cases)
    if (c.topic != existing && c.topic.size() > 2) {
      EXPECT_EQ(listed.find(c.topic + "\n"), std::string::npos) << c.what << " was created";
    }
}

TEST_F(AdminApi, AddPartitionsChangeAndResetConfigsEmptyAndDelete) {
  std::string topic = unique_name("tidy");
  seed_.create_topic(topic, 2);
  // Alternating over two partitions gives each of them three messages, the counts expected after
  // emptying below.
  for (int i = 0; i < 6; ++i) seed_.produce(topic, i % 2, std::nullopt, "v");

  // `partitions` is the new total, not the number to add: 4 turns two partitions into four, and
  // the 3 that follows asks for fewer than exist.
  Answer grown = call("/api/topics/add-partitions", {{"topic", topic}, {"partitions", 4}});
  ASSERT_EQ(grown.status, 200) << grown.body;
  EXPECT_EQ(tool_partition_count(topic), 4);
  Answer shrink = call("/api/topics/add-partitions", {{"topic", topic}, {"partitions", 3}});
  EXPECT_EQ(shrink.status, 400) << shrink.body;
  EXPECT_TRUE(contains(shrink.body, "already has 4 partitions")) << shrink.body;

  json before = configs(topic);
  EXPECT_EQ(before["retention.ms"]["source"], "default");
  Answer set =
      call("/api/topics/alter-configs", {{"topic", topic},
                                         {"changes",
                                          {{{"name", "retention.ms"}, {"value", "123456"}},
                                           {{"name", "max.message.bytes"}, {"value", "2048"}}}}});
  ASSERT_EQ(set.status, 200) << set.body;
  auto overrides = tool_topic_overrides(topic);
  EXPECT_EQ(overrides["retention.ms"], "123456");
  EXPECT_EQ(overrides["max.message.bytes"], "2048");
  json after = configs(topic);
  EXPECT_EQ(after["retention.ms"]["value"], "123456");
  EXPECT_EQ(after["retention.ms"]["source"], "topic");

  // Refused as a whole, with Kafka's reason; the valid change beside it is not applied either.
  Answer bad =
      call("/api/topics/alter-configs", {{"topic", topic},
                                         {"changes",
                                          {{{"name", "max.message.bytes"}, {"value", "4096"}},
                                           {{"name", "min.insync.replicas"}, {"value", "many"}}}}});
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_TRUE(contains(bad.body, "min.insync.replicas")) << bad.body;
  // Still the 2048 of the first change; 4096 here would mean the valid half of the refused request
  // had been applied.
  EXPECT_EQ(tool_topic_overrides(topic)["max.message.bytes"], "2048");

  // A null value removes the topic's own override, so the source goes back to "default" while the
  // other override has to survive.
  Answer reset =
      call("/api/topics/alter-configs",
           {{"topic", topic}, {"changes", {{{"name", "retention.ms"}, {"value", nullptr}}}}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  overrides = tool_topic_overrides(topic);
  EXPECT_EQ(overrides.count("retention.ms"), 0u);
  EXPECT_EQ(overrides["max.message.bytes"], "2048");
  EXPECT_EQ(configs(topic)["retention.ms"]["source"], "default");

  Answer emptied = call("/api/topics/empty", {{"topic", topic}});
  ASSERT_EQ(emptied.status, 200) << emptied.body;
  auto earliest = tool_offsets(topic, "-2"), latest = tool_offsets(topic, "-1");
  // An empty partition is one whose start has reached its end.
  EXPECT_EQ(earliest, latest);
  // Emptying does not set offsets back to 0: partitions 0 and 1 still end at 3 after their three
  // messages. Partitions 2 and 3 were added later and never held one.
  EXPECT_EQ(latest, (std::map<int, int64_t>{{0, 3}, {1, 3}, {2, 0}, {3, 0}}));

  Answer gone = call("/api/topics/delete", {{"topic", topic}});
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_FALSE(tool_lists_topic(topic));
  Answer again = call("/api/topics/delete", {{"topic", topic}});
  EXPECT_EQ(again.status, 404) << again.body;
}

TEST_F(AdminApi, EveryResetPreviewIsWhatTheResetThenWrites) {
  std::string topic = unique_name("preview"), other = unique_name("preview-other"),
              group = unique_name("group-preview");
  seed_.create_topic(topic, 2);
  seed_.create_topic(other, 1);
  const int64_t base = 1700000000000;
  // Partition 0 gets the times +0, +200, +400, +600 and +800 at offsets 0 to 4, partition 1 gets
  // +100 to +900. At +450 the first later messages are therefore +600 at offset 3 and +500 at
  // offset 2, as the "by time" case expects.
  for (int i = 0; i < 10; ++i) seed_.produce(topic, i % 2, std::nullopt, "v", base + 100 * i);
  seed_.produce(other, 0, std::nullopt, "v");
  // Partition 0 starts at offset 2 from now on: the low end of a shift.
  Answer trimmed =
      call("/api/messages/delete", {{"topic", topic}, {"partition", 0}, {"offset", 1}});
  ASSERT_EQ(trimmed.status, 200) << trimmed.body;

  // The cases build on each other, since each starts from the offsets the one before it wrote. "By
  // time" leaves 3 and 2, so a shift by -1 gives 2 and 1. A shift by -100 then stops at the
  // starts, 2 and 0, and one by 100 at the ends, 5 and 5. Reordering the rows changes what is
  // expected.
  struct Case {
    const char* what;
    json request;
    Offsets expected;  // of `topic`; `other` stays at 0 unless named
  } cases[] = {
      {"earliest", {{"strategy", "earliest"}}, {{{topic, 0}, 2}, {{topic, 1}, 0}}},
      {"latest", {{"strategy", "latest"}}, {{{topic, 0}, 5}, {{topic, 1}, 5}}},
      {"by time",
       {{"strategy", "timestamp"}, {"timestamp", base + 450}},
       {{{topic, 0}, 3}, {{topic, 1}, 2}}},
      {"shift back by 1",
       {{"strategy", "shift"}, {"shift", -1}},
       {{{topic, 0}, 2}, {{topic, 1}, 1}}},
      {"shift past the low end",
       {{"strategy", "shift"}, {"shift", -100}},
       {{{topic, 0}, 2}, {{topic, 1}, 0}}},
      {"shift past the high end",
       {{"strategy", "shift"}, {"shift", 100}},
       {{{topic, 0}, 5}, {{topic, 1}, 5}}},
      {"specific offsets, one partition",
       {{"strategy", "offset"}, {"partitions", {{topic + "-1", 4}}}},
       {{{topic, 0}, 5}, {{topic, 1}, 4}}},
      {"one chosen topic only",
       {{"strategy", "earliest"}, {"topic", topic}},
       {{{topic, 0}, 2}, {{topic, 1}, 0}}},
  };
  // Partitions must have a committed offset before a shift has something to move from. `other` is
  // committed too, so that a scoped reset has a second topic to leave alone.
  seed_.commit(group, {{{topic, 0}, 3}, {{topic, 1}, 2}, {{other, 0}, 0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json request = c.request;
    request["group"] = group;
    // Taken again in each round, because the previous round has changed the offsets.
    Offsets before = committed(group);
    Answer preview = call("/api/groups/reset-preview", request);
    ASSERT_EQ(preview.status, 200) << preview.body;
    Offsets shown;
    for (const auto& row : preview.body["partitions"]) {
      std::pair<std::string, int> tp{row["topic"], row["partition"]};
      shown[tp] = row["target"];
      // Relies on each previewed partition having a commit. operator[] would add a missing one
      // with 0, and the comparison of `before` after the loop would then fail.
      EXPECT_EQ(row["committed"], before[tp]);
      EXPECT_EQ(row["lagBefore"], row["latest"].get<int64_t>() - before[tp]);
      // In the "by time" case partition 0 ends at 5 and goes to 3, so its lag afterwards is 2.
      EXPECT_EQ(row["lagAfter"], row["latest"].get<int64_t>() - row["target"].get<int64_t>());
    }
    EXPECT_EQ(committed(group), before) << "a preview changes nothing";

    Answer applied = call("/api/groups/reset-offsets", request);
    ASSERT_EQ(applied.status, 200) << applied.body;
    Offsets now = tool_committed(group);
    // Checks first against what the preview announced, then against offsets worked out by hand.
    // The second check catches a preview and a reset that agree on the same wrong number.
    for (const auto& [tp, target] : shown)
      EXPECT_EQ(now[tp], target) << tp.first << "-" << tp.second;
    for (const auto& [tp, target] : c.expected)
      EXPECT_EQ(now[tp], target) << tp.first << "-" << tp.second;
    // Without a topic the remaining strategies cover the whole group, so only these two kinds of
    // request can promise to leave `other` out.
    if (request.contains("topic") || request["strategy"] == "offset") {
      EXPECT_EQ(shown.count({other, 0}), 0u) << "other topics are left alone";
    }
  }
  // A chosen topic covers all its partitions, with or without a committed offset.
  Answer scoped = call("/api/groups/reset-preview",
                       {{"group", group}, {"strategy", "latest"}, {"topic", other}});
  ASSERT_EQ(scoped.status, 200) << scoped.body;
  // `other` has a single partition, so one row is the full answer.
  EXPECT_EQ(scoped.body["partitions"].size(), 1u);
  Answer unknown = call("/api/groups/reset-preview",
                        {{"group", group}, {"strategy", "latest"}, {"topic", unique_name("none")}});
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  // Zero would move nothing; read_reset_request turns it away instead of reporting a reset without
  // effect.
  Answer zero =
      call("/api/groups/reset-preview", {{"group", group}, {"strategy", "shift"}, {"shift", 0}});
  EXPECT_EQ(zero.status, 400) << zero.body;
}

TEST_F(AdminApi, DeleteOffsetsOfOneTopicThenTheGroup) {
  std::string a = unique_name("offsets-a"), b = unique_name("offsets-b"),
              group = unique_name("group-tidy");
  seed_.create_topic(a, 2);
  seed_.create_topic(b, 1);
  seed_.produce(a, 0, std::nullopt, "v");
  // Two of the three commits are at 0, which still counts as a commit and has to be deleted or
  // kept like any other.
  seed_.commit(group, {{{a, 0}, 1}, {{a, 1}, 0}, {{b, 0}, 0}});

  Answer deleted = call("/api/groups/delete-offsets", {{"group", group}, {"topic", a}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // Compares the complete map, so a leftover partition of `a` and a lost commit of `b` would both
  // be noticed.
  EXPECT_EQ(tool_committed(group), (Offsets{{{b, 0}, 0}}));
  // With the offsets already gone there is nothing left to delete, which is answered as not found
  // rather than as a success.
  Answer none = call("/api/groups/delete-offsets", {{"group", group}, {"topic", a}});
  EXPECT_EQ(none.status, 404) << none.body;

  {
    // The enclosing block limits the member's life: it is destroyed at the closing brace, and only
    // after that can the group be deleted.
    LiveMember member(group, b);
    Answer refused;
    // The member needs a moment to join; until then Kafka would still delete the group.
    for (int i = 0; i < 50; ++i) {
      // Up to 50 tries with 200 ms between them wait about ten seconds. Running out is not
      // reported here; the delete below would then succeed and fail the check for 409.
      Answer d = call("/api/groups/describe", {{"group", group}});
      if (d.status == 200 && !d.body["members"].empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    refused = call("/api/groups/delete", {{"group", group}});
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_TRUE(contains(refused.body, "live members")) << refused.body;
    EXPECT_TRUE(tool_lists_group(group));
  }
  Answer gone;
  // The member's leave reaches the coordinator a moment after it closed.
  for (int i = 0; i < 50; ++i) {
    gone = call("/api/groups/delete", {{"group", group}});
    // Only 409 is worth another try, as it means the member still counts as live. Any other status
    // ends the loop at once and is judged by the assertion after it.
    if (gone.status != 409) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_FALSE(tool_lists_group(group));
  EXPECT_EQ(call("/api/groups/delete", {{"group", group}}).status, 404);
}

TEST_F(AdminApi, GroupListCountsMembersAndLag) {
  std::string topic = unique_name("list-lag"), group = unique_name("group-list-lag");
  seed_.create_topic(topic, 2);
  // Seven messages put four in partition 0 and three in partition 1. With commits at 1 and 0 that
  // leaves a lag of 3 in each, the sum written out at the end of the test.
  for (int i = 0; i < 7; ++i) seed_.produce(topic, i % 2, std::nullopt, "v");
  seed_.commit(group, {{{topic, 0}, 1}, {{topic, 1}, 0}});
  Answer list = backend_->post("/api/groups/list", plaintext_connection());
  ASSERT_EQ(list.status, 200) << list.body;
  // The broker may hold groups from other tests, so the entry is searched for by name instead of
  // taken by position.
  auto entry = std::find_if(list.body["groups"].begin(), list.body["groups"].end(),
                            [&](const json& g) { return g["groupId"] == group; });
  ASSERT_NE(entry, list.body["groups"].end());
  // The time lag depends on when the test runs, so only its type is checked. It is then erased to
  // let the remaining object be compared exactly, which also catches an unexpected extra member.
  EXPECT_TRUE((*entry)["timeLagMs"].is_number()) << *entry;
  entry->erase("timeLagMs");
  EXPECT_EQ(*entry,
            json({{"groupId", group}, {"state", "Empty"}, {"members", 0}, {"totalLag", 3 + 3}}));
}

TEST_F(AdminApi, ReadOnlyConnectionsChangeNothing) {
  std::string topic = unique_name("guarded"), group = unique_name("group-guarded");
  seed_.create_topic(topic, 1);
  seed_.produce(topic, 0, std::nullopt, "v");
  // Two messages and a commit at 1 give each later check a value that a change would visibly move.
  seed_.produce(topic, 0, std::nullopt, "v");
  seed_.commit(group, {{{topic, 0}, 1}});
  json guarded = plaintext_connection();
  guarded["readOnly"] = true;
  // Captures `guarded` by reference, so the changes to readOnly further down take effect in later
  // calls. The fixture's call() would replace the cluster with a writable one.
  auto as_read_only = [&](const std::string& path, json body) {
    body["cluster"] = guarded;
    return backend_->post(path, body);
  };

  // Lists the requests that must be refused, each otherwise meant to be well formed so that 403 is
  // the only expected answer. A create with validateOnly is among them although it would change
  // nothing.
  struct Case {
    std::string path;
    json body;
  } changes[] = {
      {"/api/messages/produce",
       {{"topic", topic},
        {"partition", 0},
        {"key", nullptr},
        {"value", "x"},
        {"headers", json::object()}}},
      {"/api/messages/delete", {{"topic", topic}, {"partition", 0}, {"offset", 0}}},
      {"/api/groups/reset-offsets", {{"group", group}, {"strategy", "earliest"}}},
      {"/api/groups/delete", {{"group", group}}},
      {"/api/groups/delete-offsets", {{"group", group}, {"topic", topic}}},
      {"/api/topics/create",
       {{"topic", unique_name("never")}, {"partitions", 1}, {"replicationFactor", 1}}},
      {"/api/topics/create",
       {{"topic", unique_name("never")},
        {"partitions", 1},
        {"replicationFactor", 1},
        {"validateOnly", true}}},
      {"/api/topics/delete", {{"topic", topic}}},
      {"/api/topics/empty", {{"topic", topic}}},
      {"/api/topics/add-partitions", {{"topic", topic}, {"partitions", 2}}},
      {"/api/topics/alter-configs",
       {{"topic", topic}, {"changes", {{{"name", "retention.ms"}, {"value", "1000"}}}}}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.path);
    Answer a = as_read_only(c.path, c.body);
    EXPECT_EQ(a.status, 403) << a.body;
    EXPECT_TRUE(contains(a.body, "read-only")) << a.body;
  }
  // One row shows that the topic still exists and gained no partition, and a start of 0 that no
  // record was deleted or emptied away. The end of 2 below shows that nothing was produced.
  EXPECT_EQ(tool_offsets(topic, "-2"), (std::map<int, int64_t>{{0, 0}}));
  EXPECT_EQ(tool_offsets(topic, "-1"), (std::map<int, int64_t>{{0, 2}}));
  EXPECT_EQ(tool_committed(group), (Offsets{{{topic, 0}, 1}}));
  EXPECT_EQ(tool_topic_overrides(topic).count("retention.ms"), 0u);

  // Reading stays possible, the reset preview included; `readOnly: false` or absent is writable.
  EXPECT_EQ(as_read_only("/api/groups/reset-preview", {{"group", group}, {"strategy", "earliest"}})
                .status,
            200);
  EXPECT_EQ(backend_->post("/api/topics/list", guarded).status, 200);
  // Any value other than true, false or null is an error in read_cluster_connection, so even a
  // plain read fails with 400 instead of guessing what was meant.
  guarded["readOnly"] = "yes";
  EXPECT_EQ(as_read_only("/api/topics/describe", {{"topic", topic}}).status, 400);
  guarded["readOnly"] = false;
  // Comes last because this request really deletes a record, which would spoil the checks for
  // unchanged offsets above.
  EXPECT_EQ(
      as_read_only("/api/messages/delete", {{"topic", topic}, {"partition", 0}, {"offset", 0}})
          .status,
      200);
}

}  // namespace
}  // namespace ravlin::testing
