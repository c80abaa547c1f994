// Error answers carry a stable `code` and the values their sentence names, beside the English
// `error`, so the page can say them in the user's language. Connection failures say what is
// really wrong: a listener without SASL is not a wrong password, a server that is not Kafka is
// not a frame-size setting.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/loopback_listener.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// A local web server, standing for "a port that is not Kafka": it waits for a request line,
// which Kafka's first request never sends, so it never answers.
class WebServer {
 public:
  WebServer() {
    server_.set_read_timeout(60, 0);
    server_.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>hello</html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~WebServer() {
    server_.stop();
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A server that answers whatever arrives with an HTTP error at once, as many web servers and
// proxies do with bytes they cannot parse.
class AnsweringServer {
 public:
  std::string address() const { return listener_.address(); }

 private:
  LoopbackListener listener_{[](int client) {
    static const char kAnswer[] =
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    char buffer[4096];
    if (recv(client, buffer, sizeof buffer, 0) > 0) send(client, kAnswer, sizeof kAnswer - 1, 0);
    close(client);
  }};
};

// A TLS listener with the test broker's certificate that resets every connection, either at once
// or once the TLS handshake is over. The second stands for a broker that refuses the client's
// certificate (or its lack of one) under TLS 1.3: the client's side of the handshake has
// succeeded, and the alert that says why may never be read before the reset.
class ResettingTlsServer {
 public:
  enum class When { BeforeHandshake, AfterHandshake };
  explicit ResettingTlsServer(When when) : when_(when) {
    const std::string pem = test_setting("RAVLIN_KAFKA_CERTS") + "/broker.pem";
    SSL_CTX_use_certificate_chain_file(context_.get(), pem.c_str());
    SSL_CTX_use_PrivateKey_file(context_.get(), pem.c_str(), SSL_FILETYPE_PEM);
    // No session tickets: nothing follows the handshake but the reset.
    SSL_CTX_set_num_tickets(context_.get(), 0);
  }
  std::string address() const { return listener_.address(); }

 private:
  void serve(int client) {
    if (when_ == When::AfterHandshake) {
      // A client that stops halfway must not hold the listener's only thread for good.
      timeval patience{10, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), SSL_free);
      SSL_set_fd(ssl.get(), client);
      SSL_accept(ssl.get());
    }
    // A zero linger time makes close() send a reset instead of an orderly end.
    linger reset{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
  }

  When when_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{SSL_CTX_new(TLS_server_method()),
                                                             SSL_CTX_free};
  LoopbackListener listener_{[this](int client) { serve(client); }};
};

json with(json connection, const json& changes) {
  connection.update(changes);
  return connection;
}

struct Case {
  const char* what;
  std::string path;
  json body;
  int status;
  std::string code;
  json values;  // members the answer must carry, with their values
};

void expect_code(const BackendProcess& backend, const Case& c) {
  SCOPED_TRACE(c.what);
  Answer a = backend.post(c.path, c.body);
  EXPECT_EQ(a.status, c.status) << a.text;
  ASSERT_TRUE(a.body.is_object()) << a.text;
  EXPECT_TRUE(a.body["error"].is_string() && !a.body["error"].get<std::string>().empty()) << a.text;
  EXPECT_EQ(a.body["code"], c.code) << a.text;
  for (const auto& [name, value] : c.values.items()) EXPECT_EQ(a.body[name], value) << a.text;
}

TEST(BackendErrorCodes, RequestsNameTheirFailureByCodeAndValues) {
  if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
  BackendProcess backend;
  KafkaSeed seed;
  const std::string topic = unique_name("coded");
  const std::string group = unique_name("coded-group");
  seed.create_topic(topic, 1);
  seed.produce_many(topic, 0, 3);
  seed.commit(group, {{{topic, 0}, 1}});
  const std::string missing_topic = unique_name("no-such-topic");
  const std::string missing_group = unique_name("no-such-group");
  auto on = [](json connection, json extra) {
    extra["cluster"] = std::move(connection);
    return extra;
  };
  const json plain = plaintext_connection();
  const json read_only = with(plain, {{"readOnly", true}});

  const Case cases[] = {
      {"unknown topic",
       "/api/topics/describe",
       on(plain, {{"topic", missing_topic}}),
       404,
       "topic_not_found",
       {{"topic", missing_topic}}},
      {"unknown group",
       "/api/groups/describe",
       on(plain, {{"group", missing_group}}),
       404,
       "group_not_found",
       {{"group", missing_group}}},
      {"unknown partition",
       "/api/messages/delete",
       on(plain, {{"topic", topic}, {"partition", 7}, {"offset", 0}}),
       404,
       "partition_not_found",
       {{"topic", topic}, {"partition", 7}}},
      {"record past the end",
       "/api/messages/record",
       on(plain, {{"topic", topic}, {"partition", 0}, {"offset", 99}}),
       404,
       "offset_out_of_range",
       {{"topic", topic}, {"partition", 0}, {"offset", 99}}},
      {"reset target outside the partition",
       "/api/groups/reset-offsets",
       on(plain, {{"group", group}, {"strategy", "offset"}, {"partitions", {{topic + "-0", 50}}}}),
       400,
       "offset_out_of_range",
       {{"topic", topic}, {"partition", 0}, {"offset", 50}}},
      {"change on a read-only connection", "/api/topics/delete", on(read_only, {{"topic", topic}}),
       403, "read_only", json::object()},
      {"malformed request", "/api/topics/describe", on(plain, {{"topic", 5}}), 400, "bad_request",
       json::object()},
      {"no bootstrap servers", "/api/topics/list", with(plain, {{"bootstrapServers", " , "}}), 400,
       "bootstrap_empty", json::object()},
      {"topic that exists",
       "/api/topics/create",
       on(plain, {{"topic", topic}, {"partitions", 1}, {"replicationFactor", 1}}),
       409,
       "topic_exists",
       {{"topic", topic}}},
      {"unreachable cluster",
       "/api/topics/list",
       with(plain, {{"bootstrapServers", "127.0.0.1:1"}}),
       502,
       "cluster_unreachable",
       {{"broker", "127.0.0.1:1"}}},
  };
  for (const auto& c : cases) expect_code(backend, c);

  // The failed requests changed nothing.
  Answer described = backend.post("/api/topics/describe", on(plain, {{"topic", topic}}));
  EXPECT_EQ(described.body["partitions"][0]["latest"], 3) << described.text;
  Answer group_now = backend.post("/api/groups/describe", on(plain, {{"group", group}}));
  EXPECT_EQ(group_now.body["offsets"][0]["committed"], 1) << group_now.text;
}

TEST(BackendErrorCodes, ConnectionFailuresSayWhatIsWrong) {
  const std::string user = test_setting("RAVLIN_KAFKA_USER"),
                    secret = test_setting("RAVLIN_KAFKA_PASSWORD");
  if (broker_address().empty() || broker_address("SASL_PLAINTEXT").empty() || user.empty())
    GTEST_SKIP() << "needs the test broker's SASL login";
  BackendProcess backend;
  WebServer web;
  AnsweringServer answering;
  ResettingTlsServer refusing_certificate(ResettingTlsServer::When::AfterHandshake),
      hanging_up(ResettingTlsServer::When::BeforeHandshake);
  const json plain = plaintext_connection();
  auto tls = [&](const std::string& address) {
    return with(plain, {{"bootstrapServers", address},
                        {"securityProtocol", "SSL"},
                        {"sslTruststoreLocation", test_setting("RAVLIN_KAFKA_CERTS") + "/ca.pem"}});
  };
  auto sasl = [&](const std::string& address, const std::string& password) {
    return with(plain, {{"bootstrapServers", address},
                        {"securityProtocol", "SASL_PLAINTEXT"},
                        {"saslMechanism", "PLAIN"},
                        {"saslUsername", user},
                        {"saslPassword", password}});
  };
  struct Connection {
    const char* what;
    json connection;
    std::string code;
    std::string says;      // part of the sentence
    std::string must_not;  // what would send the user the wrong way
  } connections[] = {
      {"wrong SASL password", sasl(broker_address("SASL_PLAINTEXT"), "not-it"), "login_failed",
       "refused the login", ""},
      {"SASL login on the plaintext listener", sasl(broker_address(), secret), "listener_not_sasl",
       "does not use SASL", "password"},
      {"a silent web server's port", with(plain, {{"bootstrapServers", web.address()}}),
       "not_kafka", "does not speak the Kafka protocol", "receive.message.max.bytes"},
      {"a port that answers HTTP", with(plain, {{"bootstrapServers", answering.address()}}),
       "not_kafka", "does not speak the Kafka protocol", "receive.message.max.bytes"},
      {"SASL login on a port that answers HTTP", sasl(answering.address(), secret), "not_kafka",
       "does not speak the Kafka protocol", "receive.message.max.bytes"},
      {"TLS listener that resets the connection after the handshake",
       tls(refusing_certificate.address()), "tls_failed", "client certificate", "brokers are down"},
      {"TLS port that resets the connection before the handshake", tls(hanging_up.address()),
       "cluster_unreachable", "Cannot reach the cluster", "TLS"},
  };
  for (const auto& c : connections) {
    SCOPED_TRACE(c.what);
    for (const char* path : {"/api/topics/list", "/api/cluster/test"}) {
      SCOPED_TRACE(path);
      Answer a = backend.post(path, c.connection);
      ASSERT_TRUE(a.body.is_object()) << a.text;
      EXPECT_EQ(a.status, std::string(path) == "/api/cluster/test" ? 200 : 502) << a.text;
      EXPECT_EQ(a.body["code"], c.code) << a.text;
      EXPECT_EQ(a.body["broker"], c.connection["bootstrapServers"]) << a.text;
      std::string error = a.body.value("error", "");
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      if (!c.must_not.empty()) {
        EXPECT_EQ(error.find(c.must_not), std::string::npos) << error;
      }
    }
  }
}

TEST(BackendErrorCodes, AuthorizationFailuresNameTheTopic) {
  const std::string user = test_setting("RAVLIN_KAFKA_OUTSIDER_USER");
  const std::string password = test_setting("RAVLIN_KAFKA_OUTSIDER_PASSWORD");
  if (broker_address().empty() || user.empty()) GTEST_SKIP() << "needs the outsider login";
  BackendProcess backend;
  KafkaSeed seed;
  const std::string topic = unique_name("coded-refused");
  seed.create_topic(topic, 1);
  json outsider =
      with(plaintext_connection(), {{"bootstrapServers", broker_address("SASL_PLAINTEXT")},
                                    {"securityProtocol", "SASL_PLAINTEXT"},
                                    {"saslMechanism", "PLAIN"},
                                    {"saslUsername", user},
                                    {"saslPassword", password}});
  expect_code(backend, {"describe a refused topic",
                        "/api/topics/describe",
                        {{"cluster", outsider}, {"topic", topic}},
                        403,
                        "topic_not_authorized",
                        {{"topic", topic}}});
}

}  // namespace
}  // namespace ravlin::testing
