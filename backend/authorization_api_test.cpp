// Kafka's authorization failures answer 403 with a sentence naming what was refused. The test
// broker's "outsider" logs in but holds no ACL unless a test grants it some; every other test
// user is a super user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/plain_read.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// Seeds a topic and a group, sends six requests through the backend as a login with no rights on
// either, then reads both back as a super user to see that the refused calls had no effect. The
// names come fresh from unique_name, so grants made by another test for its own topics do not
// reach them.
TEST(BackendAccess, KafkaAuthorizationFailuresAnswer403NamingWhatWasRefused) {
  const char* user = std::getenv("RAVLIN_KAFKA_OUTSIDER_USER");
  const char* password = std::getenv("RAVLIN_KAFKA_OUTSIDER_PASSWORD");
  // getenv returns null for an unset variable, so both pointers are checked here, before they are
  // turned into JSON strings below.
  if (broker_address().empty() || !user || !password)
    GTEST_SKIP() << "needs the test broker's outsider login";
  BackendProcess backend;
  KafkaSeed seed;
  std::string topic = unique_name("refused");
  std::string group = unique_name("refused-group");
  seed.create_topic(topic, 1);
  // One record at offset 0 gives the partition earliest 0 and latest 1, and the commit puts the
  // group at 1. The checks at the end compare against exactly these numbers, so a change to the
  // seeding must be carried over there.
  seed.produce(topic, 0, std::nullopt, "kept");
  seed.commit(group, {{{topic, 0}, 1}});

  json outsider = plaintext_connection();
  // update() overwrites the keys listed here and keeps whatever else plaintext_connection() set,
  // so the two connections differ only in how they reach the broker and log in.
  outsider.update({{"bootstrapServers", broker_address("SASL_PLAINTEXT")},
                   {"securityProtocol", "SASL_PLAINTEXT"},
                   {"saslMechanism", "PLAIN"},
                   {"saslUsername", user},
                   {"saslPassword", password}});
  // Merges the request's own fields beside "cluster" at the top level of the body. A "cluster" key
  // in `extra` would replace the outsider's connection.
  auto with = [&](json extra) {
    json body = {{"cluster", outsider}};
    body.update(extra);
    return body;
  };
  struct Case {
    const char* what;
    std::string path;
    json body;
    // The fragment the error sentence must contain, with the kind of resource and the quotes
    // included, so a bare name in the sentence is not enough.
    std::string names;
  } cases[] = {
      {"describe a topic", "/api/topics/describe", with({{"topic", topic}}),
       "topic '" + topic + "'"},
      {"query a topic", "/api/messages/query", with({{"topic", topic}, {"position", "earliest"}}),
       "topic '" + topic + "'"},
      {"produce", "/api/messages/produce", with({{"topic", topic}, {"value", "x"}}),
       "topic '" + topic + "'"},
      {"delete records", "/api/messages/delete",
       with({{"topic", topic}, {"partition", 0}, {"offset", 0}}), "topic '" + topic + "'"},
      {"describe a group", "/api/groups/describe", with({{"group", group}}),
       "consumer group '" + group + "'"},
      {"reset a group", "/api/groups/reset-offsets",
       with({{"group", group}, {"strategy", "earliest"}}), "consumer group '" + group + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = backend.post(c.path, c.body);
    EXPECT_EQ(a.status, 403) << a.body;
    // is_object() has to come first, because indexing a JSON string or number by key throws. A
    // failed ASSERT leaves the whole test, so the later cases and the checks after the loop do not
    // run then.
    ASSERT_TRUE(a.body.is_object() && a.body["error"].is_string()) << a.text;
    std::string error = a.body["error"];
    EXPECT_NE(error.find("Kafka refused"), std::string::npos) << error;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
  }

  // Nothing was changed: the record and the group's offset are still there for a super user.
  Answer described =
      backend.post("/api/topics/describe", {{"cluster", plaintext_connection()}, {"topic", topic}});
  EXPECT_EQ(described.body["partitions"][0]["earliest"], 0);
  EXPECT_EQ(described.body["partitions"][0]["latest"], 1);
  Answer group_now =
      backend.post("/api/groups/describe", {{"cluster", plaintext_connection()}, {"group", group}});
  // A reset to earliest that went through would have moved the group from 1 to 0, the topic's
  // first offset.
  EXPECT_EQ(group_now.body["offsets"][0]["committed"], 1);
}

// Builds the outsider's login over the plaintext connection's other settings. The caller first
// checks that the broker and the user name are set, and skips the test otherwise.
json outsider_connection() {
  json connection = plaintext_connection();
  connection.update({{"bootstrapServers", broker_address("SASL_PLAINTEXT")},
                     {"securityProtocol", "SASL_PLAINTEXT"},
                     {"saslMechanism", "PLAIN"},
                     {"saslUsername", test_setting("RAVLIN_KAFKA_OUTSIDER_USER")},
                     {"saslPassword", test_setting("RAVLIN_KAFKA_OUTSIDER_PASSWORD")}});
  return connection;
}

// A login that holds some rights but not the one a call needs: Kafka refuses that call, and the
// answer is 403 with the code of what Kafka refused and its name, never a conflict, an internal
// failure or a missing topic; a scan is refused before its answer starts.
TEST(BackendAccess, ARightTheLoginLacksAnswers403NamingTheTopicOrGroup) {
  if (broker_address().empty() || test_setting("RAVLIN_KAFKA_OUTSIDER_USER").empty())
    GTEST_SKIP() << "needs the test broker's outsider login";
  BackendProcess backend;
  KafkaSeed seed;
  // Each name stands for one situation: `readable` may be described and read, `described` only
  // described, `missing` may be read but is never created, `fresh` has neither a topic nor a
  // grant, and `group` may only be described.
  const std::string readable = unique_name("granted");
  const std::string described = unique_name("describe-only");
  const std::string missing = unique_name("granted-missing");
  const std::string fresh = unique_name("never-created");
  const std::string group = unique_name("granted-group");
  seed.create_topic(readable, 1);
  seed.create_topic(described, 1);
  seed.produce(readable, 0, std::nullopt, "kept");
  seed.produce(described, 0, std::nullopt, "hidden");
  seed.commit(group, {{{readable, 0}, 1}});
  // The grant on `missing` is what makes the 404 cases possible: Kafka reports a topic the login
  // may not describe as unauthorized, whether or not it exists, and the read right includes
  // describing.
  seed.grant("User:" + test_setting("RAVLIN_KAFKA_OUTSIDER_USER"),
             {{RD_KAFKA_RESOURCE_TOPIC, readable, RD_KAFKA_ACL_OPERATION_DESCRIBE},
              {RD_KAFKA_RESOURCE_TOPIC, readable, RD_KAFKA_ACL_OPERATION_READ},
              {RD_KAFKA_RESOURCE_TOPIC, described, RD_KAFKA_ACL_OPERATION_DESCRIBE},
              {RD_KAFKA_RESOURCE_TOPIC, missing, RD_KAFKA_ACL_OPERATION_READ},
              {RD_KAFKA_RESOURCE_GROUP, group, RD_KAFKA_ACL_OPERATION_DESCRIBE}});
  // Starts out empty and is used by the export case alone, so a file found in it after the loop
  // must come from the refused export.
  const auto folder = std::filesystem::temp_directory_path() / unique_name("ravlin-refused-export");
  std::filesystem::create_directories(folder);

  const json outsider = outsider_connection();
  auto with = [&](json extra) {
    json body = {{"cluster", outsider}};
    body.update(extra);
    return body;
  };
  // The default is an empty object rather than a default-constructed json, which is null and would
  // make update() throw. `extra` is merged last, which is how the export case adds its folder and
  // format.
  auto scan_of = [&](const std::string& topic, json extra = json::object()) {
    json body = with({{"topic", topic}, {"conditions", json::array()}});
    body.update(extra);
    return body;
  };
  const json export_to = {{"folder", path_for_backend(folder)}, {"format", "jsonl"}};

  // What the login holds works: the refusals below are for the rights it lacks.
  Answer granted =
      backend.post("/api/messages/query", with({{"topic", readable}, {"position", "earliest"}}));
  // Stops the test if the granted rights do not work, since the 403s below would then say nothing
  // about the particular right that is lacking.
  ASSERT_EQ(granted.status, 200) << granted.text;
  EXPECT_EQ(granted.body["messages"].size(), 1u) << granted.text;
  StreamedAnswer searched = stream_post(backend, "/api/messages/search", scan_of(readable));
  ASSERT_EQ(searched.status, 200);
  // last() gives a pointer that is null when no such line arrived, so both kinds are asserted
  // before one is dereferenced.
  ASSERT_NE(searched.last("done"), nullptr) << searched.lines.back();
  ASSERT_NE(searched.last("progress"), nullptr);
  // With no conditions nothing is filtered out, so the one seeded record is the one match.
  EXPECT_EQ((*searched.last("progress"))["matches"], 1);

  // Picks the helper that sends a case: Whole goes through backend.post, Streamed through
  // stream_post, which collects the answer's lines.
  enum Answered { Whole, Streamed };
  const json topic_named = {{"topic", readable}}, group_named = {{"group", group}};
  const json fresh_named = {{"topic", fresh}}, described_named = {{"topic", described}};
  const json missing_named = {{"topic", missing}};
  struct Case {
    const char* what;
    std::string path;
    json body;
    Answered answered;
    int status;
    std::string code;
    json names;  // the `topic` and `group` values the answer carries
  } cases[] = {
      {"create a topic", "/api/topics/create",
       with({{"topic", fresh}, {"partitions", 1}, {"replicationFactor", 1}}), Whole, 403,
       "topic_not_authorized", fresh_named},
      {"validate a topic", "/api/topics/create",
       with(
           {{"topic", fresh}, {"partitions", 1}, {"replicationFactor", 1}, {"validateOnly", true}}),
       Whole, 403, "topic_not_authorized", fresh_named},
      {"delete a topic", "/api/topics/delete", with({{"topic", readable}}), Whole, 403,
       "topic_not_authorized", topic_named},
      {"empty a topic", "/api/topics/empty", with({{"topic", readable}}), Whole, 403,
       "topic_not_authorized", topic_named},
      {"add partitions", "/api/topics/add-partitions",
       with({{"topic", readable}, {"partitions", 2}}), Whole, 403, "topic_not_authorized",
       topic_named},
      {"read configs", "/api/topics/configs", with({{"topic", readable}}), Whole, 403,
       "topic_not_authorized", topic_named},
      {"alter configs", "/api/topics/alter-configs",
       with({{"topic", readable},
             {"changes", json::array({{{"name", "retention.ms"}, {"value", "60000"}}})}}),
       Whole, 403, "topic_not_authorized", topic_named},
      {"delete records", "/api/messages/delete",
       with({{"topic", readable}, {"partition", 0}, {"offset", 0}}), Whole, 403,
       "topic_not_authorized", topic_named},
      {"delete a group", "/api/groups/delete", with({{"group", group}}), Whole, 403,
       "group_not_authorized", group_named},
      {"reset a group", "/api/groups/reset-offsets",
       with({{"group", group}, {"strategy", "earliest"}}), Whole, 403, "group_not_authorized",
       group_named},
      {"delete a group's offsets", "/api/groups/delete-offsets",
       with({{"group", group}, {"topic", readable}}), Whole, 403, "group_not_authorized",
       group_named},
      {"query a topic it may only describe", "/api/messages/query",
       with({{"topic", described}, {"position", "earliest"}}), Whole, 403, "topic_not_authorized",
       described_named},
      {"read a record of it", "/api/messages/record",
       with({{"topic", described}, {"partition", 0}, {"offset", 0}}), Whole, 403,
       "topic_not_authorized", described_named},
      {"search it", "/api/messages/search", scan_of(described), Streamed, 403,
       "topic_not_authorized", described_named},
      {"tail it", "/api/messages/tail", scan_of(described), Streamed, 403, "topic_not_authorized",
       described_named},
      {"export it", "/api/messages/export", scan_of(described, export_to), Streamed, 403,
       "topic_not_authorized", described_named},
      // A topic that does not exist stays a missing topic for a login that may read it.
      {"query a missing topic", "/api/messages/query",
       with({{"topic", missing}, {"position", "earliest"}}), Whole, 404, "topic_not_found",
       missing_named},
      {"search a missing topic", "/api/messages/search", scan_of(missing), Streamed, 404,
       "topic_not_found", missing_named},
      {"tail a missing topic", "/api/messages/tail", scan_of(missing), Streamed, 404,
       "topic_not_found", missing_named},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays null when a streamed answer has no lines, and is then reported by the is_object()
    // check below.
    json answer;
    if (c.answered == Streamed) {
      StreamedAnswer a = stream_post(backend, c.path, c.body);
      EXPECT_EQ(a.status, c.status) << "refused before the stream starts";
      EXPECT_EQ(a.lines.size(), 1u) << "one error body and no streamed line";
      if (!a.lines.empty()) answer = a.lines.back();
    } else {
      Answer a = backend.post(c.path, c.body);
      EXPECT_EQ(a.status, c.status) << a.text;
      answer = a.body;
    }
    // Records the failure and moves on instead of asserting, so the remaining cases, the folder's
    // removal and the final checks still run.
    if (!answer.is_object() || !answer["error"].is_string()) {
      ADD_FAILURE() << "no error body: " << answer;
      continue;
    }
    EXPECT_EQ(answer.value("code", ""), c.code) << answer;
    // A key absent from either side reads as "", so this also catches a name that should not be
    // there. Deleting a group's offsets sends both a topic and a group, yet its expected names
    // hold only the group: an answer that also carried the topic would fail here.
    EXPECT_EQ(answer.value("topic", ""), c.names.value("topic", "")) << answer;
    EXPECT_EQ(answer.value("group", ""), c.names.value("group", "")) << answer;
    std::string error = answer["error"];
    for (const auto& [_, name] : c.names.items())
      EXPECT_NE(error.find("'" + name.get<std::string>() + "'"), std::string::npos)
          << "the sentence names it too: " << error;
  }
  // Has to run before the folder is removed on the next line.
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a refused export leaves no file";
  std::filesystem::remove_all(folder);

  // Nothing was changed: the record, the partition count and the group's offset are still there
  // for a super user, and no topic was created.
  json admin = plaintext_connection();
  Answer now = backend.post("/api/topics/describe", {{"cluster", admin}, {"topic", readable}});
  // The add-partitions case asked for 2, so a size of 1 shows it had no effect. It is asserted
  // because the next lines index the first partition.
  ASSERT_EQ(now.body["partitions"].size(), 1u) << now.text;
  // Deleting the only record would have raised earliest to 1 while latest stayed at 1, so the pair
  // 0 and 1 shows that neither emptying the topic nor deleting records took place.
  EXPECT_EQ(now.body["partitions"][0]["earliest"], 0);
  EXPECT_EQ(now.body["partitions"][0]["latest"], 1);
  Answer group_now = backend.post("/api/groups/describe", {{"cluster", admin}, {"group", group}});
  EXPECT_EQ(group_now.body["offsets"][0]["committed"], 1) << group_now.text;
  // Asked as the super user, for whom 404 means the topic does not exist rather than that it is
  // hidden. It covers both the create case and the validate-only one.
  EXPECT_EQ(backend.post("/api/topics/describe", {{"cluster", admin}, {"topic", fresh}}).status,
            404);
}

}  // namespace
}  // namespace ravlin::testing
