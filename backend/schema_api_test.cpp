// Records written with a schema, against the real broker and the real schema registry the test
// command starts: values serialized by an independent client in the registry's wire format,
// and what the backend decodes compared with what that client's Avro library writes as JSON.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/loopback_listener.h"
#include "testing/plain_read.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

std::string registry_url() { return test_setting("RAVLIN_SCHEMA_REGISTRY"); }

// Runs an independent producer; each line it prints is one record's expected JSON.
std::vector<json> run_producer(const std::string& script, const std::string& scenario,
                               const std::string& topic) {
  std::string command = "python3 '" RAVLIN_SOURCE_DIR "/backend/testing/" + script + "' " +
                        scenario + " " + broker_address() + " '" + registry_url() + "' " + topic;
  FILE* out = popen(command.c_str(), "r");
  EXPECT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  for (size_t n; out && (n = fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  int status = out ? pclose(out) : -1;
  EXPECT_EQ(status, 0) << "the producer failed: " << command;
  std::vector<json> expected;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) expected.push_back(json::parse(line));
  return expected;
}

std::vector<json> produce_avro(const std::string& scenario, const std::string& topic) {
  return run_producer("avro_producer.py", scenario, topic);
}

json with_registry(const std::string& url) {
  json c = plaintext_connection();
  c["schemaRegistry"] = {{"url", url}};
  return c;
}

class SchemaApi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (broker_address().empty() || registry_url().empty())
      GTEST_SKIP() << "needs the test broker and the test schema registry";
    backend_ = std::make_unique<BackendProcess>();
    Answer health = backend_->get("/api/health", backend_->auth());
    decodes_avro_ = decodes(health.body, "avro");
    decodes_protobuf_ = decodes(health.body, "protobuf");
  }

  // Whether the build says it decodes this format (the Windows build lacks Avro C and Protobuf).
  static bool decodes(const json& health, const char* format) {
    const json& formats = health["decodes"];
    return formats.is_array() && std::find(formats.begin(), formats.end(), format) != formats.end();
  }

  json query(const json& cluster, const std::string& topic) {
    Answer a = backend_->post(
        "/api/messages/query",
        {{"cluster", cluster}, {"topic", topic}, {"position", "earliest"}, {"limit", 100}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body["messages"];
  }

  // Each record decoded as expected, or, in a build without Avro, saying so with its bytes.
  void expect_decoded(const json& messages, const std::vector<json>& expected,
                      const std::string& topic, const std::vector<int>& versions) {
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      const json& d = messages[i]["valueDecoding"];
      ASSERT_TRUE(d.is_object()) << messages[i];
      EXPECT_GT(d["schemaId"].get<int>(), 0);
      EXPECT_EQ(d["subject"], topic + "-value");
      EXPECT_EQ(d["version"], versions[i]);
      EXPECT_EQ(d["format"], "avro");
      if (decodes_avro_) {
        EXPECT_EQ(json::parse(d["decoded"].get<std::string>()), expected[i]);
        EXPECT_FALSE(d.contains("error"));
      } else {
        EXPECT_EQ(d["error"], "Avro decoding is not available in this build.");
        EXPECT_TRUE(messages[i].contains("valueBase64") || messages[i]["value"].is_string());
      }
    }
  }

  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
  bool decodes_avro_ = false;
  bool decodes_protobuf_ = false;
};

TEST_F(SchemaApi, DecodesEveryAvroTypeAsTheWritersLibraryReadsIt) {
  std::string topic = unique_name("avro-every-type");
  seed_.create_topic(topic, 1);
  auto expected = produce_avro("every-type", topic);
  ASSERT_EQ(expected.size(), 2u);
  json decoded = query(with_registry(registry_url()), topic);
  expect_decoded(decoded, expected, topic, {1, 1});

  // The members a record carried before keep their meaning: the same bytes, and without a
  // registry nothing is added.
  json plain = query(plaintext_connection(), topic);
  ASSERT_EQ(plain.size(), decoded.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_FALSE(plain[i].contains("valueDecoding"));
    json without = decoded[i];
    without.erase("valueDecoding");
    EXPECT_EQ(without, plain[i]);
  }

  // The record's detail reads the same way.
  Answer one = backend_->post("/api/messages/record", {{"cluster", with_registry(registry_url())},
                                                       {"topic", topic},
                                                       {"partition", 0},
                                                       {"offset", 1}});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body["valueDecoding"], decoded[1]["valueDecoding"]);
}

TEST_F(SchemaApi, ShowsAvroLogicalTypesAsPeopleReadThemAndKeepsTheRawValues) {
  if (!decodes_avro_) GTEST_SKIP() << "this build does not decode Avro";
  std::string topic = unique_name("avro-logical");
  seed_.create_topic(topic, 1);
  auto raw = produce_avro("logical-types", topic);
  ASSERT_EQ(raw.size(), 1u);
  json messages = query(with_registry(registry_url()), topic);
  ASSERT_EQ(messages.size(), 1u);
  const json& d = messages[0]["valueDecoding"];
  ASSERT_TRUE(d["rawDecoded"].is_string()) << d;
  EXPECT_EQ(json::parse(d["rawDecoded"].get<std::string>()), raw[0]);
  json expected = {{"at", "2024-03-01T12:30:45.250Z"},
                   {"at_micros", "1969-12-31T23:59:59.999999Z"},
                   {"day", "2024-02-29"},
                   {"time", "23:59:58.007"},
                   {"amount", "-1234.05"},
                   {"id", "123e4567-e89b-12d3-a456-426614174000"},
                   {"refund", {{"long", "2024-03-02T00:00:00.000Z"}}}};
  EXPECT_EQ(json::parse(d["decoded"].get<std::string>()), expected);

  // A schema without logical types carries no second copy.
  std::string plain_topic = unique_name("avro-no-logical");
  seed_.create_topic(plain_topic, 1);
  produce_avro("evolution", plain_topic);
  for (const json& m : query(with_registry(registry_url()), plain_topic))
    EXPECT_FALSE(m["valueDecoding"].contains("rawDecoded")) << m;
}

TEST_F(SchemaApi, ReadsEachRecordWithTheSchemaVersionItWasWrittenWith) {
  std::string topic = unique_name("avro-evolution");
  seed_.create_topic(topic, 1);
  auto expected = produce_avro("evolution", topic);
  json messages = query(with_registry(registry_url()), topic);
  expect_decoded(messages, expected, topic, {1, 2, 1});
  EXPECT_NE(messages[0]["valueDecoding"]["schemaId"], messages[1]["valueDecoding"]["schemaId"]);
}

TEST_F(SchemaApi, DecodesProtobufAndJsonSchemaRecordsAsTheWritersLibraryPrintsThem) {
  struct Case {
    const char* scenario;
    const char* format;
  } cases[] = {
      // Registered as a Base64 file descriptor, with an import filed under its own subject,
      // well-known types, a nested message and message indexes other than the first.
      {"protobuf", "protobuf"},
      // Registered as .proto text with a reference; records framed by hand with index lists.
      {"proto-text", "protobuf"},
      {"json", "json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::string topic = unique_name(std::string("schema-") + c.scenario);
    seed_.create_topic(topic, 1);
    auto expected = run_producer("schema_producer.py", c.scenario, topic);
    ASSERT_FALSE(expected.empty());
    json messages = query(with_registry(registry_url()), topic);
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      const json& d = messages[i]["valueDecoding"];
      ASSERT_TRUE(d.is_object()) << messages[i];
      EXPECT_EQ(d["format"], c.format);
      EXPECT_EQ(d["subject"], topic + "-value");
      if (std::string(c.format) == "protobuf" && !decodes_protobuf_) {
        // Still shown, with the bytes and why they are not decoded.
        EXPECT_TRUE(d["error"].is_string()) << d;
        EXPECT_TRUE(messages[i]["value"].is_string() || messages[i]["valueBase64"].is_string())
            << messages[i];
        continue;
      }
      ASSERT_TRUE(d["decoded"].is_string()) << d;
      EXPECT_EQ(json::parse(d["decoded"].get<std::string>()), expected[i]);
    }
  }
}

TEST_F(SchemaApi, ProducesWithAnAvroSchemaWhatTheOtherClientReadsBack) {
  if (!decodes_avro_) GTEST_SKIP() << "this build does not write Avro";
  std::string topic = unique_name("avro-produce");
  seed_.create_topic(topic, 1);
  auto written = produce_avro("every-type", topic);
  ASSERT_EQ(written.size(), 2u);
  json cluster = with_registry(registry_url());
  auto produce = [&](const json& value, const json& choice) {
    return backend_->post("/api/messages/produce", {{"cluster", cluster},
                                                    {"topic", topic},
                                                    {"partition", 0},
                                                    {"value", value.dump()},
                                                    {"valueSchema", choice}});
  };
  // Avro's JSON encoding, as a decoded record shows it, and plain JSON for a union's value.
  json plain = written[1];
  plain["note"] = "plain";
  for (const json& value : {written[0], plain}) {
    Answer a = produce(value, {{"subject", topic + "-value"}});
    ASSERT_EQ(a.status, 200) << a.body;
  }
  Answer pinned = produce(written[1], {{"subject", topic + "-value"}, {"version", 1}});
  ASSERT_EQ(pinned.status, 200) << pinned.body;

  struct Refusal {
    const char* what;
    json value;
    json choice;
    int status;
    const char* code;
    const char* names;
  };
  json wrong_type = written[0];
  wrong_type["customer"]["name"] = 42;
  json missing = written[0];
  missing.erase("sku");
  json bad_symbol = written[0];
  bad_symbol["status"] = "LOST";
  const Refusal refusals[] = {
      {"a field of the wrong type",
       wrong_type,
       {{"subject", topic + "-value"}},
       400,
       "schema_mismatch",
       "customer.name"},
      {"a field left out", missing, {{"subject", topic + "-value"}}, 400, "schema_mismatch", "sku"},
      {"an enum symbol the schema lacks",
       bad_symbol,
       {{"subject", topic + "-value"}},
       400,
       "schema_mismatch",
       "status"},
      {"a subject the registry lacks",
       written[0],
       {{"subject", topic + "-nothing"}},
       404,
       "subject_not_found",
       "-nothing"},
      {"a version the subject lacks",
       written[0],
       {{"subject", topic + "-value"}, {"version", 9}},
       404,
       "subject_not_found",
       "version 9"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    Answer a = produce(r.value, r.choice);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.body["code"], r.code);
    EXPECT_NE(a.body["error"].get<std::string>().find(r.names), std::string::npos) << a.body;
    // The page words the failure from the code and the values the answer carries.
    if (a.body["code"] == "schema_mismatch") EXPECT_EQ(a.body["argument"], r.names);
  }
  // Nothing refused was written; what was written reads back the same, by the backend and by
  // the other client.
  json messages = query(cluster, topic);
  ASSERT_EQ(messages.size(), 5u);
  auto read_back = run_producer("avro_producer.py", "read", topic);
  ASSERT_EQ(read_back.size(), 5u);
  json expected_plain = written[1];
  expected_plain["note"] = {{"string", "plain"}};
  const json expected[] = {written[0], expected_plain, written[1]};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("produced record " + std::to_string(i));
    EXPECT_EQ(json::parse(messages[2 + i]["valueDecoding"]["decoded"].get<std::string>()),
              expected[i]);
    EXPECT_EQ(read_back[2 + i], expected[i]);
  }
}

TEST_F(SchemaApi, SearchConditionsTestTheDecodedJson) {
  std::string topic = unique_name("avro-search");
  seed_.create_topic(topic, 1);
  produce_avro("every-type", topic);
  if (!decodes_avro_) GTEST_SKIP() << "this build does not decode Avro";
  struct Case {
    const char* what;
    json condition;
    std::vector<int64_t> offsets;
  } cases[] = {
      {"a JSON field inside the decoded value",
       {{"field", "json"}, {"path", "customer.name"}, {"op", "equals"}, {"text", "Ada"}},
       {0}},
      {"a number field", {{"field", "json"}, {"path", "count"}, {"op", "lt"}, {"text", "-1"}}, {0}},
      {"text of the decoded value",
       {{"field", "value"}, {"op", "contains"}, {"text", "quoted"}},
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamedAnswer a = stream_post(*backend_, "/api/messages/search",
                                   {{"cluster", with_registry(registry_url())},
                                    {"topic", topic},
                                    {"conditions", json::array({c.condition})},
                                    {"maxMatches", 100}});
    ASSERT_EQ(a.status, 200);
    std::vector<int64_t> offsets;
    for (const auto& m : a.of_type("match")) {
      offsets.push_back(m["record"]["offset"].get<int64_t>());
      EXPECT_TRUE(m["record"]["valueDecoding"]["decoded"].is_string());
    }
    EXPECT_EQ(offsets, c.offsets);
  }
}

TEST_F(SchemaApi, ARecordThatCannotBeDecodedIsShownWithItsBytesAndWhy) {
  std::string topic = unique_name("avro-undecodable");
  seed_.create_topic(topic, 1);
  std::string unknown_id("\x00\x7f\xff\xff\x01\x02\x03", 7);
  seed_.produce(topic, 0, std::nullopt, unknown_id);
  seed_.produce(topic, 0, std::nullopt, "plain text");

  struct Case {
    const char* what;
    std::string url;
    const char* reason;
  };
  LoopbackListener silent([](int client) {
    // Accepts and never answers: a registry that hangs.
    std::this_thread::sleep_for(std::chrono::seconds(9));
    close(client);
  });
  int closed_port = free_port();
  const Case cases[] = {
      {"an id the registry does not know", registry_url(), "has no schema with id 2147483393"},
      {"a registry that is down", "http://127.0.0.1:" + std::to_string(closed_port),
       "did not answer: nothing answers at that address"},
      {"a registry that does not answer", "http://" + silent.address(), "did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto began = std::chrono::steady_clock::now();
    json messages = query(with_registry(c.url), topic);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    ASSERT_EQ(messages.size(), 2u);
    const json& d = messages[0]["valueDecoding"];
    EXPECT_EQ(d["schemaId"], 0x7fffff01);
    EXPECT_NE(d["error"].get<std::string>().find(c.reason), std::string::npos) << d;
    EXPECT_FALSE(d.contains("decoded"));
    EXPECT_EQ(messages[0]["valueBase64"], "AH///wECAw==");
    // Bytes without the framing stay as they are.
    EXPECT_EQ(messages[1]["value"], "plain text");
    EXPECT_FALSE(messages[1].contains("valueDecoding"));
  }
}

TEST_F(SchemaApi, TheRegistryTestSaysWhatAnsweredOrWhyNot) {
  Answer ok = backend_->post("/api/registry/test", {{"schemaRegistry", {{"url", registry_url()}}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body["ok"], true);
  EXPECT_TRUE(ok.body["subjects"].is_number_integer());

  Answer down = backend_->post(
      "/api/registry/test",
      {{"schemaRegistry", {{"url", "http://127.0.0.1:" + std::to_string(free_port())}}}});
  ASSERT_EQ(down.status, 200) << down.body;
  EXPECT_EQ(down.body["ok"], false);
  EXPECT_EQ(down.body["code"], "registry_unreachable");

  struct Refused {
    json registry;
    const char* code;
  } refused[] = {
      {{{"url", "ftp://127.0.0.1/"}}, "registry_url_invalid"},
      {{{"url", "http://user:secret@127.0.0.1/"}}, "registry_url_invalid"},
      {{{"url", ""}}, "registry_url_missing"},
  };
  for (const auto& r : refused) {
    Answer a = backend_->post("/api/registry/test", {{"schemaRegistry", r.registry}});
    EXPECT_EQ(a.status, 400) << r.registry;
    EXPECT_EQ(a.body["code"], r.code) << a.body;
    if (a.body["code"] == "registry_url_invalid") EXPECT_EQ(a.body["argument"], r.registry["url"]);
  }
  // Every other request refuses a registry URL that is not http(s) before it does anything.
  json cluster = with_registry("file:///etc/passwd");
  Answer query = backend_->post(
      "/api/messages/query",
      {{"cluster", cluster}, {"topic", "any"}, {"position", "earliest"}, {"limit", 1}});
  EXPECT_EQ(query.status, 400);
  EXPECT_EQ(query.body["code"], "registry_url_invalid");
}

}  // namespace
}  // namespace ravlin::testing
