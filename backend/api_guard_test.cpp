// The backend's front door: launch arguments, the token, CORS, and bad requests of every kind,
// each answered with a readable ErrorBody while the backend stays healthy.
#include <gtest/gtest.h>

#include "ravlin_version.h"
#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// Starts the backend as a separate process and checks from outside how it treats launch arguments,
// tokens, origins and faulty requests. The launch test reads the exit code and stderr of processes
// that must end by themselves; the others send HTTP requests to a running backend and inspect
// status, headers and JSON body. Most tests walk a table of rows in one loop, with SCOPED_TRACE
// telling which row failed. Within such a test one backend serves the rows in turn, so a row that
// upset it would also show in what follows.
TEST(BackendLaunch, RefusesBadArgumentsWithOneLine) {
  int busy_port = free_port();
  // Lives until the end of the test, so its port is still taken when the loop reaches that row.
  BackendProcess holder;  // keeps a port busy for the "cannot bind" row
  // A command line and a fragment that stderr must contain. The rows sit close to the valid form
  // so that a single rule decides: 64 times 'A' has the right length but the wrong case, and 99999
  // lies above 65535, the highest TCP port.
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--server.port=1234", "--server.address=127.0.0.1"},
       "--app.auth.token must be 64 lowercase hexadecimal"},
      {{"--server.port=1234", "--app.auth.token=ABCDEF"},
       "--app.auth.token must be 64 lowercase hexadecimal"},
      {{"--server.port=1234", "--app.auth.token=" + std::string(64, 'A')},
       "64 lowercase hexadecimal"},
      {{"--server.port=99999", "--app.auth.token=" + random_token()},
       "--server.port must be a port number"},
      {{"--app.auth.token=" + random_token()}, "--server.port=<port> is required"},
      {{"--server.port=" + std::to_string(busy_port), "--server.address=0.0.0.0",
        "--app.auth.token=" + random_token()},
       "must be a loopback address"},
      {{"--server.port=" + std::to_string(holder.port()), "--server.address=127.0.0.1",
        "--app.auth.token=" + random_token()},
       "cannot listen on 127.0.0.1:" + std::to_string(holder.port())},
      {{"--verbose"}, "unknown argument '--verbose'"},
      {{"--server.port=1234", "--app.auth.token=" + random_token(), "--app.page.port=0"},
       "--app.page.port must be a port number"},
      {{"--server.port=1234", "--app.auth.token=" + random_token(), "--app.page.port=15x"},
       "--app.page.port must be a port number"},
  };
  for (const auto& c : cases) {
    Exit exit = run_backend_briefly(c.args, 3000);
    SCOPED_TRACE(c.expected);
    EXPECT_NE(exit.code, 0);
    // A process that did not end reports -1, which also differs from 0, so the check above alone
    // would accept a backend that started in spite of its arguments.
    EXPECT_NE(exit.code, -1) << "still running";
    EXPECT_NE(exit.stderr_text.find(c.expected), std::string::npos) << exit.stderr_text;
    // Exactly one newline means one finished line: a usage text or a second message after the
    // error fails here, and so does a message without its line end.
    EXPECT_EQ(std::count(exit.stderr_text.begin(), exit.stderr_text.end(), '\n'), 1)
        << exit.stderr_text;
  }
}

// The server answers with kVersion and the test compares against kVersion too, so a backend binary
// left over from a build with another version fails here.
TEST(BackendAccess, HealthNamesTheVersionOfTheBuild) {
  BackendProcess backend;
  Answer health = backend.get("/api/health", backend.auth());
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body["status"], "UP");
  EXPECT_EQ(health.body["version"], std::string(kVersion));
  // What the build decodes: a build without the Avro library says so here.
  EXPECT_TRUE(health.body["decodes"].is_array()) << health.body;
}

// Token and origin are judged apart. The token decides whether a request is served, the origin
// only whether the answer names it for the browser: a foreign origin with the right token gets 200
// without the header, while the page without a token gets 401 with it and can therefore read the
// error.
TEST(BackendAccess, TokenIsCheckedOnEveryRequestAndCorsAllowsOnlyThePageOrigins) {
  BackendProcess backend;
  const std::string right = "Bearer " + backend.token();
  struct Case {
    const char* what;
    std::string method, path, authorization, origin;
    int status;
    // Whether Access-Control-Allow-Origin must be present; it does not follow from the status, as
    // 200 and 401 each occur with both values.
    bool allows_origin;
  } cases[] = {
      {"right token", "GET", "/api/health", right, "ravlin://app", 200, true},
      {"browser-mode origin", "GET", "/api/health", right, "http://127.0.0.1:1420", 200, true},
      {"no token", "GET", "/api/health", "", "ravlin://app", 401, true},
      {"wrong token", "GET", "/api/health", "Bearer " + random_token(), "", 401, false},
      {"token without scheme", "GET", "/api/health", backend.token(), "", 401, false},
      {"no token on an operation", "POST", "/api/topics/list", "", "", 401, false},
      {"no token on an unknown path", "GET", "/api/nothing", "", "", 401, false},
      {"foreign origin still not allowed to read", "GET", "/api/health", right,
       "http://evil.example", 200, false},
      {"preflight from the page", "OPTIONS", "/api/topics/list", "", "ravlin://app", 204, true},
      {"preflight from localhost page", "OPTIONS", "/api/health", "", "http://localhost:1420", 204,
       true},
      {"preflight from a foreign origin", "OPTIONS", "/api/topics/list", "", "http://evil.example",
       403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers headers;
    // An empty string in a row means the header is left out, not sent empty. The preflight rows
    // depend on this, because browsers send a preflight without Authorization and the server must
    // answer it without asking for a token.
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    // The POST row carries a valid connection as its body, so the missing token is the only reason
    // left for its 401.
    Answer a = c.method == "GET" ? backend.get(c.path, headers)
               : c.method == "POST"
                   ? backend.post_raw(c.path, plaintext_connection().dump(), headers)
                   : backend.options(c.path, headers);
    EXPECT_EQ(a.status, c.status);
    auto origin = a.headers.find("Access-Control-Allow-Origin");
    // Browsers refuse an answer that names the origin twice.
    EXPECT_EQ(a.headers.count("Access-Control-Allow-Origin"), c.allows_origin ? 1u : 0u);
    // The header must repeat the origin of the request exactly; a wildcard or a fixed default
    // origin would fail for the other allowed rows.
    if (origin != a.headers.end()) {
      EXPECT_EQ(origin->second, c.origin);
    }
    // Testing contains first keeps the lookup from running on a body that is no object or lacks
    // the member; the row then fails with the body printed.
    if (c.status >= 400) {
      EXPECT_TRUE(a.body.contains("error") && a.body["error"].is_string()) << a.body;
    }
    // Only an admitted preflight has these headers: for a refused origin the handler returns its
    // 403 before setting them.
    if (c.method == "OPTIONS" && c.status == 204) {
      EXPECT_EQ(a.headers.find("Access-Control-Allow-Headers")->second,
                "Authorization, Content-Type");
      // Looks for POST within the list, since the server names several methods in one value.
      EXPECT_NE(a.headers.find("Access-Control-Allow-Methods")->second.find("POST"),
                std::string::npos);
    }
  }
}

// A page served on another port than the default is admitted once the shell names that port;
// the default origins stay admitted, and a neighbouring port is not.
TEST(BackendAccess, CorsAdmitsThePagePortTheShellNames) {
  BackendProcess backend({"--app.page.port=1520"});
  struct Case {
    const char* origin;
    int status;
  } cases[] = {
      {"http://127.0.0.1:1520", 204}, {"http://localhost:1520", 204},
      {"http://127.0.0.1:1420", 204}, {"ravlin://app", 204},
      {"http://127.0.0.1:1521", 403}, {"http://127.0.0.1.example:1520", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // Sent without a token, as a browser would do it.
    Answer preflight = backend.options("/api/topics/list", {{"Origin", c.origin}});
    EXPECT_EQ(preflight.status, c.status);
    // The same origin on an ordinary request, where the header is added by a different step, after
    // routing. For port 1520 the pair is 204 and one header, for 1521 it is 403 and none.
    Answer health = backend.get(
        "/api/health", {{"Authorization", "Bearer " + backend.token()}, {"Origin", c.origin}});
    EXPECT_EQ(health.headers.count("Access-Control-Allow-Origin"), c.status == 204 ? 1u : 0u);
  }
}

// One backend and one empty topic serve the whole table, so a row that harms the process shows in
// the health request right after it, and a row that writes a record shows in the offsets read at
// the end.
TEST(BackendAccess, BadRequestsGetAReadableErrorAndChangeNothing) {
  // Skipping returns from the test at once, before a process or a topic has been created.
  if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
  BackendProcess backend;
  KafkaSeed seed;
  std::string topic = unique_name("bad-input");
  // The topic stays empty and rows rely on that: offset 3 of partition 0 lies past the end, and
  // partition 5 does not exist.
  seed.create_topic(topic, 2);
  json cluster = plaintext_connection();
  // Builds a request body from the valid cluster plus the members a row adds.
  auto with = [&](json extra) {
    json body = {{"cluster", cluster}};
    // An empty brace list, as in with({}), arrives as null, and update throws on anything but an
    // object. The body then holds only the cluster, which is what the "missing topic" row needs.
    if (extra.is_object()) body.update(extra);
    return body.dump();
  };
  // This and the next three are copies of the valid connection with a single member changed, so
  // the expected error can only come from that member.
  json no_servers = cluster;
  no_servers["bootstrapServers"] = "";
  json bad_protocol = cluster;
  bad_protocol["securityProtocol"] = "TLS";
  json numeric_user = cluster;
  numeric_user["saslUsername"] = 5;
  json null_protocol = cluster;
  // Present but null, which must be reported as a wrong type and not as a missing member.
  null_protocol["securityProtocol"] = nullptr;
  // Well-formed: the parse itself succeeds, and the nesting is what must be refused.
  std::string deep_objects;
  // Each round adds 5 characters, so with the inner 1 and the closing braces the body has 600,001
  // bytes. Its row expects 400 and not 413: the depth must be the reason, not the size.
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(100000, '}');
  // Here the nesting sits inside a member of an ordinary object, so looking at the outermost value
  // alone would not find it.
  std::string deep_arrays =
      R"({"cluster": )" + std::string(50000, '[') + std::string(50000, ']') + "}";
  // A 1 and 399 zeros, that is 10^399, beyond the largest double of about 1.8e308. It is pasted
  // into the body as text, because a json value could not hold the number.
  std::string digits_400 = "1" + std::string(399, '0');

  // Limits 0 and 1001 stand just outside the allowed 1 to 1000. The offset 9223372036854775808 is
  // 2^63, one more than a signed 64-bit integer holds, so a plain conversion would turn it
  // negative.
  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
    // A fragment of the "error" text, often naming the member at fault, so a row refused for some
    // other reason does not pass.
    std::string error;
  } cases[] = {
      {"malformed JSON", "POST", "/api/topics/list", "{\"bootstrapServers\": ", 400,
       "not valid JSON"},
      {"body is an array", "POST", "/api/topics/list", "[]", 400, "must be a JSON object"},
      {"missing bootstrap servers", "POST", "/api/topics/list", "{}", 400, "'bootstrapServers'"},
      {"empty bootstrap servers", "POST", "/api/topics/list", no_servers.dump(), 400,
       "Bootstrap servers are empty"},
      {"unknown protocol", "POST", "/api/cluster/overview", bad_protocol.dump(), 400,
       "Unknown security protocol 'TLS'"},
      {"mistyped member", "POST", "/api/topics/list", numeric_user.dump(), 400,
       "'saslUsername' must be a string"},
      {"missing cluster", "POST", "/api/topics/describe", json{{"topic", topic}}.dump(), 400,
       "'cluster'"},
      {"missing topic", "POST", "/api/topics/describe", with({}), 400, "'topic'"},
      {"topic is a number", "POST", "/api/topics/describe", with({{"topic", 7}}), 400,
       "'topic' must be a string"},
      {"unknown topic", "POST", "/api/topics/describe", with({{"topic", topic + "-nope"}}), 404,
       "does not exist"},
      {"limit zero", "POST", "/api/messages/query",
       with({{"topic", topic}, {"position", "latest"}, {"limit", 0}}), 400,
       "'limit' must be between 1 and 1000"},
      {"limit too large", "POST", "/api/messages/query",
       with({{"topic", topic}, {"position", "latest"}, {"limit", 1001}}), 400,
       "between 1 and 1000"},
      {"fractional limit", "POST", "/api/messages/query",
       with({{"topic", topic}, {"position", "latest"}, {"limit", 2.5}}), 400, "whole number"},
      {"unknown position", "POST", "/api/messages/query",
       with({{"topic", topic}, {"position", "middle"}}), 400, "Unknown position 'middle'"},
      {"timestamp position without time", "POST", "/api/messages/query",
       with({{"topic", topic}, {"position", "timestamp"}, {"timestamp", nullptr}}), 400,
       "'timestamp'"},
      {"partition that does not exist", "POST", "/api/messages/query",
       with({{"topic", topic}, {"partition", 5}, {"position", "earliest"}}), 404,
       "Partition 5 does not exist in topic"},
      {"negative partition", "POST", "/api/messages/produce",
       with({{"topic", topic}, {"partition", -1}, {"value", "x"}}), 400,
       "'partition' must be between 0"},
      {"produce to unknown topic", "POST", "/api/messages/produce",
       with({{"topic", topic + "-nope"}, {"value", "x"}}), 404, "does not exist"},
      {"header value not text", "POST", "/api/messages/produce",
       with({{"topic", topic}, {"value", "x"}, {"headers", {{"a", 1}}}}), 400,
       "'headers.a' must be a string"},
      {"delete past the end", "POST", "/api/messages/delete",
       with({{"topic", topic}, {"partition", 0}, {"offset", 3}}), 400, "past the last record"},
      {"unknown group", "POST", "/api/groups/describe", with({{"group", topic + "-no-group"}}), 404,
       "does not exist"},
      {"unknown strategy", "POST", "/api/groups/reset-offsets",
       with({{"group", "g"}, {"strategy", "newest"}}), 400, "Unknown strategy 'newest'"},
      {"offset strategy without values", "POST", "/api/groups/reset-offsets",
       with({{"group", "g"}, {"strategy", "offset"}, {"partitions", {{"a-0", nullptr}}}}), 400,
       "at least one partition"},
      {"offset strategy with a bad key", "POST", "/api/groups/reset-offsets",
       with({{"group", "g"}, {"strategy", "offset"}, {"partitions", {{"orders", 3}}}}), 400,
       "topic-partition"},
      {"objects nested 100,000 deep", "POST", "/api/topics/list", deep_objects, 400,
       "nested deeper than 64"},
      {"arrays nested 50,000 deep in a member", "POST", "/api/topics/describe", deep_arrays, 400,
       "nested deeper"},
      {"a number beyond a double", "POST", "/api/messages/query",
       R"({"cluster": )" + cluster.dump() +
           R"(, "topic": "t", "position": "latest", "limit": 1e400})",
       400, "Member 'limit' is a number too large"},
      {"a 400-digit limit", "POST", "/api/messages/query",
       R"({"cluster": )" + cluster.dump() + R"(, "topic": "t", "position": "latest", "limit": )" +
           digits_400 + "}",
       400, "Member 'limit' is a number too large"},
      {"an offset beyond 64 bits", "POST", "/api/messages/delete",
       with({{"topic", topic}, {"partition", 0}, {"offset", 1e20}}), 400,
       "'offset' must be between 0 and"},
      {"an offset just past the signed range", "POST", "/api/messages/delete",
       with({{"topic", topic}, {"partition", 0}, {"offset", 9223372036854775808ull}}), 400,
       "'offset' must be between 0 and"},
      {"produce without value", "POST", "/api/messages/produce",
       with({{"topic", topic}, {"partition", 0}}), 400, "missing the member 'value'"},
      // A null value is a tombstone; anything else that is not text is refused.
      {"produce with a number as value", "POST", "/api/messages/produce",
       with({{"topic", topic}, {"partition", 0}, {"value", 5}}), 400,
       "'value' must be a string or null"},
      {"query without position", "POST", "/api/messages/query", with({{"topic", topic}}), 400,
       "missing the member 'position'"},
      {"connection with a null protocol", "POST", "/api/topics/list", null_protocol.dump(), 400,
       "'securityProtocol' must be a string, not null"},
      {"connection with only servers", "POST", "/api/topics/list",
       json{{"bootstrapServers", broker_address()}}.dump(), 400,
       "missing the member 'securityProtocol'"},
      {"header list and header object both", "POST", "/api/messages/produce",
       with({{"topic", topic},
             {"value", "x"},
             {"headers", {{"a", "1"}}},
             {"headerList", json::array()}}),
       400, "not both"},
      {"header list entry without a key", "POST", "/api/messages/produce",
       with({{"topic", topic}, {"value", "x"}, {"headerList", {{{"value", "1"}}}}}), 400,
       "missing the member 'headerList[0].key'"},
      {"header list with bad Base64", "POST", "/api/messages/produce",
       with({{"topic", topic},
             {"value", "x"},
             {"headerList", {{{"key", "k"}, {"valueBase64", "%%"}}}}}),
       400, "'headerList[0].valueBase64' is not valid Base64"},
      {"body over the cap", "POST", "/api/topics/list", std::string(5 * 1024 * 1024, ' '), 413,
       "larger than"},
      {"unknown path", "POST", "/api/topics/remove", "{}", 404,
       "There is no endpoint /api/topics/remove"},
      {"wrong method", "GET", "/api/topics/list", "", 405, "Use POST for /api/topics/list"},
      {"wrong method on health", "POST", "/api/health", "{}", 405, "Use GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The right token goes with each request, so a refusal is about the path, method or body.
    // post_raw takes the body as text, which lets rows send what is not JSON at all.
    Answer a = c.method == "GET" ? backend.get(c.path, backend.auth())
                                 : backend.post_raw(c.path, c.body, backend.auth());
    EXPECT_EQ(a.status, c.status) << a.body;
    // An ASSERT, because get<std::string>() below throws on another type; a failure here ends the
    // whole test, including the rows still to come.
    ASSERT_TRUE(a.body.is_object() && a.body["error"].is_string()) << a.body;
    EXPECT_NE(a.body["error"].get<std::string>().find(c.error), std::string::npos)
        << a.body["error"];
    // Asked after each row and not once at the end, so a crash or a hang is pinned to the request
    // that caused it.
    EXPECT_EQ(backend.get("/api/health", backend.auth()).status, 200)
        << "unhealthy after: " << c.what;
  }
  // Nothing was written by any of them.
  Answer described = backend.post("/api/topics/describe", {{"cluster", cluster}, {"topic", topic}});
  // The end offset of a new partition is 0 and grows with each record, so a single accepted
  // produce would leave 1 here; deleting that record again would not bring it back to 0.
  for (const auto& p : described.body["partitions"]) EXPECT_EQ(p["latest"], 0);
}

}  // namespace
}  // namespace ravlin::testing
