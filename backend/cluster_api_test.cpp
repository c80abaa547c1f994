// Connection tests over every listener kind, the overview, the metrics and the topic calls,
// against the real test broker.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// Skipping in SetUp keeps the test body from running, so without a broker address no backend is
// started and no topic is created.
class ClusterApi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
  }
};

// The endpoint answers 200 for a cluster that cannot be reached as well: the outcome is in ok,
// with clusterId, controller and nodeCount on success and error on failure.
TEST_F(ClusterApi, ConnectionTestOverEveryListener) {
  BackendProcess backend;
  const std::string certs = test_setting("RAVLIN_KAFKA_CERTS"),
                    pw = test_setting("RAVLIN_KAFKA_STORE_PASSWORD");
  const std::string user = test_setting("RAVLIN_KAFKA_USER"),
                    secret = test_setting("RAVLIN_KAFKA_PASSWORD");
  // The listener's name serves both to look up the broker's address and as the securityProtocol.
  // The changes go in last, so they win over both.
  auto connection = [](std::string listener, json changes) {
    json c = plaintext_connection();
    c["bootstrapServers"] = broker_address(listener);
    c["securityProtocol"] = listener;
    c.update(changes);
    return c;
  };
  auto sasl = [&](const std::string& mechanism, const std::string& password) {
    return json{{"saslMechanism", mechanism}, {"saslUsername", user}, {"saslPassword", password}};
  };
  // An empty keystore name leaves out both keystore members, so the client has no certificate to
  // present. File names are taken relative to the test certificates' directory.
  auto ssl = [&](const std::string& truststore, const std::string& keystore) {
    json c = {{"sslTruststoreLocation", certs + "/" + truststore}, {"sslTruststorePassword", pw}};
    if (!keystore.empty())
      c.update({{"sslKeystoreLocation", certs + "/" + keystore}, {"sslKeystorePassword", pw}});
    return c;
  };
  // Members of b replace those of a, which is how one case swaps the right truststore password for
  // "nope" and another sends a plaintext client to the TLS port.
  auto merged = [](json a, const json& b) {
    a.update(b);
    return a;
  };
  // For a failing case, error is a part of the expected sentence, not the whole of it; passing
  // cases don't look at it.
  struct Case {
    const char* what;
    json body;
    bool ok;
    std::string error;
  } cases[] = {
      {"plaintext", plaintext_connection(), true, ""},
      {"SASL PLAIN", connection("SASL_PLAINTEXT", sasl("PLAIN", secret)), true, ""},
      {"SASL SCRAM-SHA-256", connection("SASL_PLAINTEXT", sasl("SCRAM-SHA-256", secret)), true, ""},
      {"SASL SCRAM-SHA-512", connection("SASL_PLAINTEXT", sasl("SCRAM-SHA-512", secret)), true, ""},
      {"SSL, PEM truststore", connection("SSL", ssl("ca.pem", "client.p12")), true, ""},
      {"SSL, PKCS12 truststore", connection("SSL", ssl("truststore.p12", "client.p12")), true, ""},
      {"SSL, JKS truststore", connection("SSL", ssl("truststore.jks", "client.p12")), true, ""},
      {"SSL, PEM keystore", connection("SSL", ssl("ca.pem", "client.pem")), true, ""},
      {"SASL_SSL",
       connection("SASL_SSL", merged(sasl("SCRAM-SHA-256", secret), ssl("truststore.p12", ""))),
       true, ""},
      {"wrong SASL password", connection("SASL_PLAINTEXT", sasl("SCRAM-SHA-512", "not-it")), false,
       "Kafka refused the login"},
      {"wrong PLAIN password over TLS",
       connection("SASL_SSL", merged(sasl("PLAIN", "not-it"), ssl("ca.pem", ""))), false,
       "Kafka refused the login"},
      {"no client certificate", connection("SSL", ssl("ca.pem", "")), false, "TLS connection"},
      {"server not trusted", connection("SSL", ssl("client.pem", "client.p12")), false,
       "TLS connection"},
      {"wrong truststore password",
       connection("SSL",
                  merged(ssl("truststore.p12", "client.p12"), {{"sslTruststorePassword", "nope"}})),
       false, "Wrong password"},
      {"missing keystore file", connection("SSL", ssl("ca.pem", "missing.p12")), false,
       "missing.p12"},
      // The system would read the truststore's path only up to the NUL, that is ca.pem.
      {"a NUL in a store's path",
       connection("SSL", ssl(std::string("ca.pem") + '\0' + "/elsewhere", "client.p12")), false,
       "The truststore path holds a NUL character"},
      {"unreachable address", merged(plaintext_connection(), {{"bootstrapServers", "127.0.0.1:1"}}),
       false, "Cannot reach the cluster at 127.0.0.1:1"},
      {"plaintext client on a TLS port",
       merged(connection("SASL_PLAINTEXT", sasl("PLAIN", secret)),
              {{"bootstrapServers", broker_address("SSL")}}),
       false, ""},
  };
  for (auto& c : cases) {
    // The cases share the same checks, so the trace is what tells which one failed. The checks are
    // EXPECT, not ASSERT, to let the later cases still run.
    SCOPED_TRACE(c.what);
    // Extra members of the profile form ride along and are ignored.
    c.body.update({{"name", "profile"}, {"id", "abc"}, {"createdAt", 1}});
    auto started = std::chrono::steady_clock::now();
    Answer a = backend.post("/api/cluster/test", c.body);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body["ok"], c.ok) << a.body;
    if (c.ok) {
      EXPECT_FALSE(a.body["clusterId"].get<std::string>().empty());
      // The test broker is a single node with id 1, which the overview and describe checks below
      // rely on too.
      EXPECT_EQ(a.body["controller"], 1);
      EXPECT_EQ(a.body["nodeCount"], 1);
    } else {
      EXPECT_NE(a.body["error"].get<std::string>().find(c.error), std::string::npos)
          << a.body["error"];
      EXPECT_EQ(a.body["error"].get<std::string>().find(pw), std::string::npos)
          << "a password leaked";
      EXPECT_LT(took, std::chrono::seconds(15)) << "a failing test must not hang";
    }
  }
}

// Writes a known number of records to two topics, then checks that the overview, list, metrics,
// sizes and describe calls each report numbers that fit them. Checks on the whole cluster are
// mostly lower bounds, because other topics may exist; checks on the two topics are exact.
TEST_F(ClusterApi, OverviewMetricsAndTopicsAgreeWithWhatWasWritten) {
  BackendProcess backend;
  KafkaSeed seed;
  std::string big = unique_name("big"), small = unique_name("small");
  seed.create_topic(big, 3);
  seed.create_topic(small, 1);
  // More records than any other test topic, so it is among the top topics.
  const int extra = int(std::random_device()() % 500);
  // Each partition gets a different base count, so an answer that mixes up partitions is noticed.
  // With extra = 57 they hold 457, 401 and 402 records, and total is 1203 + 57 = 1260.
  for (int p = 0; p < 3; ++p) seed.produce_many(big, p, 400 + p + (p == 0 ? extra : 0));
  const int total = 1203 + extra;
  seed.produce(small, 0, "k", "v");
  json cluster = plaintext_connection();

  Answer overview = backend.post("/api/cluster/overview", cluster);
  ASSERT_EQ(overview.status, 200) << overview.body;
  EXPECT_EQ(overview.body["controller"], 1);
  EXPECT_FALSE(overview.body["clusterId"].get<std::string>().empty());
  // ASSERT, because the lines below index the first broker.
  ASSERT_EQ(overview.body["brokers"].size(), 1u);
  EXPECT_EQ(overview.body["brokers"][0]["id"], 1);
  EXPECT_EQ(overview.body["brokers"][0]["host"], "127.0.0.1");
  EXPECT_EQ(std::to_string(overview.body["brokers"][0]["port"].get<int>()),
            broker_address().substr(broker_address().find(':') + 1));
  EXPECT_TRUE(overview.body["brokers"][0]["controller"].get<bool>());
  // A reference into overview.body, read again after the topic list arrives, so overview must stay
  // alive and unchanged until then.
  const json& stats = overview.body["stats"];
  EXPECT_EQ(stats["brokers"], 1);
  EXPECT_GE(stats["topics"].get<int>(), 2);
  // Three partitions of the big topic and one of the small one.
  EXPECT_GE(stats["partitions"].get<int>(), 4);
  // With one broker a partition can have only one replica, so the two counts must match.
  EXPECT_EQ(stats["replicas"], stats["partitions"]);
  EXPECT_EQ(stats["underReplicated"], 0);
  EXPECT_EQ(stats["offline"], 0);

  Answer topics = backend.post("/api/topics/list", cluster);
  ASSERT_EQ(topics.status, 200);
  std::vector<std::string> names = topics.body["topics"];
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), big), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "__consumer_offsets"), names.end());
  // The list was just checked to leave out __consumer_offsets, so the overview's count must leave
  // it out as well.
  EXPECT_EQ(stats["topics"], names.size());

  Answer metrics = backend.post("/api/cluster/metrics", cluster);
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  // The one more is the single record in the small topic.
  EXPECT_GE(metrics.body["messages"].get<int64_t>(), total + 1);
  EXPECT_TRUE(metrics.body["groups"].is_number());
  const json& top = metrics.body["topTopics"];
  ASSERT_GE(top.size(), 2u);
  EXPECT_LE(top.size(), 10u);
  // Whole objects are compared, so a wrong partition count or an additional member fails this just
  // as a wrong message count does.
  EXPECT_NE(std::find(top.begin(), top.end(),
                      json({{"name", big}, {"partitions", 3}, {"messages", total}})),
            top.end())
      << top;
  // Most messages first; neighbours with equal counts are allowed.
  for (size_t i = 1; i < top.size(); ++i) EXPECT_GE(top[i - 1]["messages"], top[i]["messages"]);

  Answer sizes = backend.post("/api/topics/sizes", cluster);
  ASSERT_EQ(sizes.status, 200) << sizes.body;
  std::vector<std::string> sized;
  for (const json& t : sizes.body["topics"]) sized.push_back(t["topic"]);
  // Other suites create and delete topics meanwhile: the order is checked, not the same names.
  EXPECT_TRUE(std::is_sorted(sized.begin(), sized.end()));
  EXPECT_EQ(std::find(sized.begin(), sized.end(), "__consumer_offsets"), sized.end());
  // A topic that isn't listed gives a null value. Indexing that gives null again, so the check on
  // the small topic fails with a message instead of crashing.
  auto size_of = [&](const std::string& topic) {
    for (const json& t : sizes.body["topics"])
      if (t["topic"] == topic) return t;
    return json();
  };
  EXPECT_EQ(size_of(big), json({{"topic", big}, {"partitions", 3}, {"records", total}}));
  EXPECT_EQ(size_of(small)["records"], 1);

  // Here the connection sits under "cluster" beside the topic, while the calls above take it as
  // the whole body.
  Answer described = backend.post("/api/topics/describe", {{"cluster", cluster}, {"topic", big}});
  ASSERT_EQ(described.status, 200) << described.body;
  EXPECT_EQ(described.body["topic"], big);
  ASSERT_EQ(described.body["partitions"].size(), 3u);
  for (int p = 0; p < 3; ++p) {
    const json& part = described.body["partitions"][p];
    EXPECT_EQ(part["partition"], p);
    EXPECT_EQ(part["leader"], 1);
    EXPECT_EQ(part["replicas"], json::array({1}));
    EXPECT_EQ(part["isr"], json::array({1}));
    // Nothing was deleted, so the log still starts at 0, and latest is the offset the next record
    // would get. Partition 2 holds offsets 0 to 401, so its latest is 402.
    EXPECT_EQ(part["earliest"], 0);
    EXPECT_EQ(part["latest"], 400 + p + (p == 0 ? extra : 0));
  }
  // Kafka's default policy; the test gives create_topic no settings of its own.
  EXPECT_EQ(described.body["configs"]["cleanup.policy"], "delete");
}

// A topic without records must give an empty array from either end. Comparing with json::array()
// also refuses a null or an absent member, which a check for emptiness alone would let through.
TEST_F(ClusterApi, EmptyListsAreEmptyArraysNotErrors) {
  BackendProcess backend;
  KafkaSeed seed;
  std::string topic = unique_name("empty");
  seed.create_topic(topic, 1);
  json cluster = plaintext_connection();
  for (const char* position : {"earliest", "latest"}) {
    // Each nullptr is sent as a JSON null, so this also checks that partition, timestamp and limit
    // may be null.
    Answer a = backend.post("/api/messages/query", {{"cluster", cluster},
                                                    {"topic", topic},
                                                    {"partition", nullptr},
                                                    {"position", position},
                                                    {"timestamp", nullptr},
                                                    {"limit", nullptr}});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body["messages"], json::array());
  }
  Answer groups = backend.post("/api/groups/list", cluster);
  EXPECT_EQ(groups.status, 200);
  // Only the type is checked, since other suites may have groups on the same broker.
  EXPECT_TRUE(groups.body["groups"].is_array());
}

}  // namespace
}  // namespace ravlin::testing
