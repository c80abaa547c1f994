// The page server: its files go out compressed once and cached as their names allow, and only
// the page it serves, holding the token, reaches the shell's commands, whose answers are the
// bridge's own.
#include "page_server.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testdata/content_decoding.h"

namespace ravlin::shell {

// Generated at build time from testdata/page.
extern const AssetTable kTestPageAssets;

namespace {

// Constructing a Served starts a real page server on loopback with commands enabled. Destroying it
// runs ~PageServer, which stops the listener and joins its thread, so a test needs no cleanup of
// its own.
struct Served {
  // 64 characters, the same length as the wrong token tried below, so that same_secret() gets past
  // its length check and really compares bytes.
  std::string token = std::string(64, 'a');
  PageServer server{kTestPageAssets};
  int port = 0;

  Served() {
    // No configuration folder: nothing of the user's is read or written.
    auto commands = std::make_shared<CommandHandler>(
        std::make_shared<Supervisor>([] { return Places{}; }),
        std::make_shared<Settings>([]() -> Result<fs::path> { return no_config_folder(); }));
    // Commands must be registered before start(), which hands the server to its listener thread.
    server.serve_commands(std::make_shared<Bridge>(commands, nullptr, nullptr), token);
    // The probe has closed its socket by the time it returns, so start() binds the number afresh.
    // EXPECT is used here because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    auto free = platform::probe_free_port();
    EXPECT_TRUE(free);
    port = *free;
    auto started = server.start(port);
    EXPECT_TRUE(started) << started.error().message;
  }

  httplib::Result post(const std::string& body, httplib::Headers headers) const {
    httplib::Client client("127.0.0.1", port);
    return client.Post("/shell/invoke", headers, body, "application/json");
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // The answer as it comes over the wire, not decoded by the client.
  httplib::Result get(const std::string& path, httplib::Headers headers) const {
    httplib::Client client("127.0.0.1", port);
    client.set_decompress(false);
    return client.Get(path, headers);
  }
};

// Brotli wins over gzip when both are accepted, and app-T3st.js goes out plain even to a client
// that takes br. In the last case the query is cut off, /assets/missing.js is not found and
// index.html answers instead; it must then carry no-cache, since a year-long immutable entry would
// pin the page under a script's address.
TEST(PageServerFiles, GoOutInTheAcceptedFormWithTheirCaching) {
  Served s;
  struct Case {
    const char* path;
    const char* accept_encoding;
    const char* file;
    const char* encoding;
    const char* cache_control;
  } cases[] = {
      {"/", "gzip, deflate, br", "index.html", "br", "no-cache"},
      {"/", "gzip, deflate", "index.html", "gzip", "no-cache"},
      {"/", "identity", "index.html", "", "no-cache"},
      {"/assets/lib-B1gF1le.js", "gzip, deflate, br", "assets/lib-B1gF1le.js", "br",
       "public, max-age=31536000, immutable"},
      {"/assets/lib-B1gF1le.js", "gzip", "assets/lib-B1gF1le.js", "gzip",
       "public, max-age=31536000, immutable"},
      {"/assets/app-T3st.js", "br", "assets/app-T3st.js", "",
       "public, max-age=31536000, immutable"},
      {"/assets/missing.js?v=1", "br", "index.html", "br", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " accepting " + c.accept_encoding);
    auto answer = s.get(c.path, {{"Accept-Encoding", c.accept_encoding}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Encoding"), c.encoding);
    EXPECT_EQ(answer->get_header_value("Cache-Control"), c.cache_control);
    // Expected on plain answers too: a cache has to know that the same address may yield another
    // form to another client.
    EXPECT_EQ(answer->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_FALSE(answer->get_header_value("ETag").empty());
    // Decoded once, the body is the file: the server sent the stored form and did not
    // compress it again on the way out.
    EXPECT_EQ(testing::decoded(c.encoding, answer->body), testing::test_page_file(c.file));
    // The policy follows the file served, not the path asked for, so the missing script answered
    // with index.html has one as well.
    EXPECT_EQ(answer->has_header("Content-Security-Policy"),
              std::string(c.file).ends_with(".html"));
  }
}

// Runs once per accepted encoding because the client must get back a tag that holds for the form
// it was sent.
TEST(PageServerFiles, AnIfNoneMatchWithTheCurrentTagGetsNotModified) {
  Served s;
  for (const char* accept_encoding : {"gzip, deflate, br", "gzip", "identity"}) {
    for (const char* path : {"/", "/assets/lib-B1gF1le.js"}) {
      SCOPED_TRACE(std::string(path) + " accepting " + accept_encoding);
      auto first = s.get(path, {{"Accept-Encoding", accept_encoding}});
      ASSERT_TRUE(first);
      const std::string etag = first->get_header_value("ETag");
      ASSERT_FALSE(etag.empty());

      auto again = s.get(path, {{"Accept-Encoding", accept_encoding}, {"If-None-Match", etag}});
      ASSERT_TRUE(again);
      // The handler sets the tag and caching headers before it returns early for 304, so a
      // revalidated entry keeps both while no body is sent.
      EXPECT_EQ(again->status, 304);
      EXPECT_EQ(again->body, "");
      EXPECT_EQ(again->get_header_value("ETag"), etag);
      EXPECT_EQ(again->get_header_value("Cache-Control"), first->get_header_value("Cache-Control"));

      // A tag that matches nothing must bring the full body again. The inner quotes are part of
      // the tag's syntax.
      auto stale =
          s.get(path, {{"Accept-Encoding", accept_encoding}, {"If-None-Match", "\"0ld\""}});
      ASSERT_TRUE(stale);
      EXPECT_EQ(stale->status, 200);
      EXPECT_EQ(stale->body, first->body);
    }
  }
}

TEST(PageServerFiles, AMissingTableAnswersNotFoundUncached) {
  // The server's handler keeps a reference to the table, so the table is declared first: it is
  // then destroyed after the server has joined its thread.
  const AssetTable empty{};
  PageServer server{empty};
  auto free = platform::probe_free_port();
  ASSERT_TRUE(free);
  ASSERT_TRUE(server.start(*free));
  httplib::Client client("127.0.0.1", *free);
  // With no entries there is no index.html to fall back on either, which leads to the 404 branch.
  // That branch sets no-store and returns before any ETag is set.
  auto answer = client.Get("/index.html");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(answer->body, "asset not found: /index.html");
}

// The handler checks Host, then Origin, then the token, so a foreign origin gets 403 even with the
// right token. A request without Origin passes on Host and token alone. The full credential has 71
// characters, "Bearer " plus 64: the bare token and the absent header fail on length, the wrong
// token on its bytes.
TEST(PageServerCommands, OnlyTheOwnPageWithTheTokenGetsAnAnswer) {
  Served s;
  const std::string call = R"({"cmd":"backend_status","args":{}})";
  const std::string right = "Bearer " + s.token;
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"own origin with the token", {{"Authorization", right}, {"Origin", s.origin()}}, 200},
      {"no origin (not a page) with the token", {{"Authorization", right}}, 200},
      {"localhost spelling of the own origin",
       {{"Authorization", right}, {"Origin", "http://localhost:" + std::to_string(s.port)}},
       200},
      {"no token", {{"Origin", s.origin()}}, 401},
      {"wrong token",
       {{"Authorization", "Bearer " + std::string(64, 'b')}, {"Origin", s.origin()}},
       401},
      {"token without scheme", {{"Authorization", s.token}, {"Origin", s.origin()}}, 401},
      {"another origin, even with the token",
       {{"Authorization", right}, {"Origin", "http://evil.example"}},
       403},
      {"another loopback port", {{"Authorization", right}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"a rebound host name", {{"Authorization", right}, {"Host", "evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = s.post(call, c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // Without this header a browser keeps the answer from a page of another origin, so it must be
    // absent from successes and refusals alike.
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin"));
    auto body = nlohmann::json::parse(answer->body);
    if (c.status == 200) {
      // No backend was started, so this text shows that the call went through the bridge to the
      // command itself.
      EXPECT_EQ(body["ok"]["message"], "backend not running") << answer->body;
    } else {
      EXPECT_TRUE(body["error"].is_string()) << answer->body;
      EXPECT_EQ(body["code"], c.status == 401 ? "shell_token_refused" : "shell_origin_refused");
    }
  }
}

// A command that fails still answers 200 with the bridge's error object; 400 is kept for bodies
// that are not a call at all. Leaving out "args" is allowed and counts as an empty object. The
// config_folder_missing case rests on the folder function that Served gives to Settings.
TEST(PageServerCommands, AnswersCarryTheBridgesResultsAndTexts) {
  Served s;
  httplib::Headers headers{{"Authorization", "Bearer " + s.token}, {"Origin", s.origin()}};
  struct Case {
    std::string body;
    int status;
    nlohmann::json expected;
  } cases[] = {
      {R"({"cmd":"no_such_command"})",
       200,
       {{"error", "Command no_such_command not found"},
        {"code", "command_not_found"},
        {"command", "no_such_command"}}},
      {R"({"cmd":"window_minimize","args":{}})",
       200,
       {{"error", "Command window_minimize not allowed by ACL"},
        {"code", "command_not_allowed"},
        {"command", "window_minimize"}}},
      {R"({"cmd":"open_path","args":{"path":5}})",
       200,
       {{"error", "invalid args `path` for command `open_path`: expected text, found number 5"},
        {"code", "invalid_arguments"},
        {"command", "open_path"},
        {"argument", "path"}}},
      {R"({"cmd":"get_output_root"})",
       200,
       {{"error", "no config directory"}, {"code", "config_folder_missing"}}},
      {R"(["backend_status"])", 400, nullptr},
      {"not json", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = s.post(c.body, headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    auto body = nlohmann::json::parse(answer->body);
    // A null expectation marks a malformed call, where just the code is compared. Otherwise the
    // whole object must match, so an extra or missing key fails the test.
    if (!c.expected.is_null())
      EXPECT_EQ(body, c.expected);
    else
      EXPECT_EQ(body["code"], "invalid_call") << answer->body;
  }
}

// A port another listener holds is refused with what to do, even where the system would let
// two listeners share it.
TEST(PageServer, ATakenPortIsRefusedWithASentenceNamingAnotherPort) {
  Served first;
  // Its bind fails before a listener thread is created, so its destructor finds nothing to join
  // and returns at once.
  PageServer second(kTestPageAssets);
  auto started = second.start(first.port);
  ASSERT_FALSE(started);
  const std::string& message = started.error().message;
  EXPECT_NE(message.find("cannot listen on 127.0.0.1:" + std::to_string(first.port)),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("--port=N"), std::string::npos) << message;
}

// The backend's address is percent-encoded, ":" to %3A and "/" to %2F, so that it stays one value
// among the fragment's "&" and "=" separators. The two tokens are inserted as they are.
TEST(PageServer, AddressCarriesBackendAndShellTokensInTheFragmentOnly) {
  Json ready = {{"ready", true}, {"base_url", "http://127.0.0.1:5000"}, {"token", "t0k"}};
  EXPECT_EQ(page_address(1420, Answer(ready), "s7"),
            "http://127.0.0.1:1420/#backend=http%3A%2F%2F127.0.0.1%3A5000&token=t0k&shell=s7");
  // When not ready, the other keys are not read and may be absent; the shell token then comes
  // first, without a leading "&".
  EXPECT_EQ(page_address(1420, Answer(Json{{"ready", false}}), "s7"),
            "http://127.0.0.1:1420/#shell=s7");
  // A failed start and an empty shell token leave no fragment, so not even the "#" is added.
  EXPECT_EQ(page_address(1420, Answer(fail("no")), ""), "http://127.0.0.1:1420/");
}

}  // namespace
}  // namespace ravlin::shell
