// Kafka's authorization failures answer 403 with a sentence naming what was refused. The test
// broker's "outsider" logs in but holds no ACL; every other test user is a super user.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

TEST(BackendAccess, KafkaAuthorizationFailuresAnswer403NamingWhatWasRefused) {
  const char* user = std::getenv("RAVLIN_KAFKA_OUTSIDER_USER");
  const char* password = std::getenv("RAVLIN_KAFKA_OUTSIDER_PASSWORD");
  if (broker_address().empty() || !user || !password)
    GTEST_SKIP() << "needs the test broker's outsider login";
  BackendProcess backend;
  KafkaSeed seed;
  std::string topic = unique_name("refused");
  std::string group = unique_name("refused-group");
  seed.create_topic(topic, 1);
  seed.produce(topic, 0, std::nullopt, "kept");
  seed.commit(group, {{{topic, 0}, 1}});

  json outsider = plaintext_connection();
  outsider.update({{"bootstrapServers", broker_address("SASL_PLAINTEXT")},
                   {"securityProtocol", "SASL_PLAINTEXT"},
                   {"saslMechanism", "PLAIN"},
                   {"saslUsername", user},
                   {"saslPassword", password}});
  auto with = [&](json extra) {
    json body = {{"cluster", outsider}};
    body.update(extra);
    return body;
  };
  struct Case {
    const char* what;
    std::string path;
    json body;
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
    ASSERT_TRUE(a.body.is_object() && a.body["error"].is_string()) << a.text;
    std::string error = a.body["error"];
    EXPECT_NE(error.find("refused access to"), std::string::npos) << error;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
  }

  // Nothing was changed: the record and the group's offset are still there for a super user.
  Answer described =
      backend.post("/api/topics/describe", {{"cluster", plaintext_connection()}, {"topic", topic}});
  EXPECT_EQ(described.body["partitions"][0]["earliest"], 0);
  EXPECT_EQ(described.body["partitions"][0]["latest"], 1);
  Answer group_now =
      backend.post("/api/groups/describe", {{"cluster", plaintext_connection()}, {"group", group}});
  EXPECT_EQ(group_now.body["offsets"][0]["committed"], 1);
}

}  // namespace
}  // namespace ravlin::testing
