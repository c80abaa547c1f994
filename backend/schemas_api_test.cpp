// Browsing and changing the schema registry through the backend, against the real registry the
// test command starts. Each test names its own subjects, so they never meet another test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/loopback_listener.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

std::string registry_url() { return test_setting("RAVLIN_SCHEMA_REGISTRY"); }

// Parsing and dumping again gives every schema the same compact text. A typing mistake in `fields`
// throws while the constants below are initialised, before a test runs.
json record_schema(const std::string& fields) {
  return json::parse(R"({"type":"record","name":"Order","namespace":"shop","fields":[)" + fields +
                     "]}")
      .dump();
}
// The base version that the other two schemas are judged against: one required field, `id`, of
// type long.
const std::string kV1 = record_schema(R"({"name":"id","type":"long"})");
// Adds a field with a default: readers of the new version still read the old records.
const std::string kV2 =
    record_schema(R"({"name":"id","type":"long"},{"name":"note","type":"string","default":""})");
// Changes a field's type: not compatible with either.
const std::string kBreaking = record_schema(R"({"name":"id","type":"string"})");

// Each test gets its own fixture object and so its own backend process. A test builds a request
// body, `ask` adds the connection to it, and the backend then talks to the registry named there.
class SchemasApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before the backend is started, and googletest then leaves out the test
    // body, so no test meets a null `backend_` or an empty registry URL.
    if (registry_url().empty()) GTEST_SKIP() << "needs the test schema registry";
    backend_ = std::make_unique<BackendProcess>();
  }

  // Builds a new connection on each call, so a test may change its copy, as the case without a
  // registry does by erasing a key, and leave the others as they were.
  json cluster(const std::string& url = registry_url(), bool read_only = false) const {
    json c = plaintext_connection();
    // The registry endpoints never reach the cluster: they run without a broker too.
    if (c["bootstrapServers"].get<std::string>().empty()) c["bootstrapServers"] = "127.0.0.1:9";
    c["schemaRegistry"] = {{"url", url}};
    if (read_only) c["readOnly"] = true;
    return c;
  }

  // The body is taken by value because the connection is written into it. The connection travels
  // with each request, which lets one test switch between a writable, a read-only and a broken one
  // on the same backend.
  Answer ask(const std::string& path, json body, const json& connection) const {
    body["cluster"] = connection;
    return backend_->post(path, body);
  }
  Answer ask(const std::string& path, json body) const { return ask(path, body, cluster()); }

  // The registry's levels are set straight through its own API: the backend only reads them.
  void set_registry_level(const std::string& subject, const std::string& level) {
    std::string rest = registry_url().substr(std::string("http://").size());
    httplib::Client http("http://" + rest.substr(0, rest.find('/')));
    auto res = http.Put(rest.substr(rest.find('/')) + "/config/" + subject,
                        json{{"compatibility", level}}.dump(), "application/json");
    // A fatal assertion in a helper leaves just the helper: the calling test is marked as failed
    // but runs on.
    ASSERT_TRUE(res && res->status == 200);
  }

  std::unique_ptr<BackendProcess> backend_;
};

TEST_F(SchemasApi, RegistersCompatibleVersionsOnlyAndShowsThem) {
  std::string subject = unique_name("orders") + "-value";
  // The level is fixed before the first version exists, so the outcome does not hang on the
  // registry's global level. BACKWARD lets kV2 follow kV1, since the added field has a default,
  // and refuses the change of `id` from long to string.
  set_registry_level(subject, "BACKWARD");

  Answer first = ask("/api/schemas/check", {{"subject", subject}, {"schema", kV1}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body["compatible"], true);
  EXPECT_EQ(first.body["firstVersion"], true);

  // Getting version 1 and `alreadyRegistered` false here also shows that the check above stored
  // nothing.
  Answer v1 =
      ask("/api/schemas/register", {{"subject", subject}, {"schemaType", "AVRO"}, {"schema", kV1}});
  ASSERT_EQ(v1.status, 200) << v1.body;
  EXPECT_EQ(v1.body["version"], 1);
  EXPECT_EQ(v1.body["alreadyRegistered"], false);

  // An incompatible schema is a normal answer for a check, status 200 with `compatible` false. The
  // same schema is an error, 409, when it is registered.
  Answer check = ask("/api/schemas/check", {{"subject", subject}, {"schema", kBreaking}});
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(check.body["compatible"], false);
  Answer refused = ask("/api/schemas/register", {{"subject", subject}, {"schema", kBreaking}});
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.body["code"], "schema_incompatible");

  Answer v2 = ask("/api/schemas/register", {{"subject", subject}, {"schema", kV2}});
  ASSERT_EQ(v2.status, 200) << v2.body;
  EXPECT_EQ(v2.body["version"], 2);
  // Registering the same text again must be harmless: it answers with the existing version 2
  // rather than making a version 3.
  Answer again = ask("/api/schemas/register", {{"subject", subject}, {"schema", kV2}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body["version"], 2);
  EXPECT_EQ(again.body["alreadyRegistered"], true);

  Answer versions = ask("/api/schemas/subject", {{"subject", subject}});
  ASSERT_EQ(versions.status, 200) << versions.body;
  EXPECT_EQ(versions.body["versions"], json::array({1, 2})) << "the refused schema made none";

  Answer list = ask("/api/schemas/subjects", json::object());
  ASSERT_EQ(list.status, 200) << list.body;
  // Other tests leave subjects in the same registry, so the list is searched instead of counted.
  // `listed` stays null when the subject is absent, which the `is_object` assertion catches before
  // the fields are read.
  json listed;
  for (const json& s : list.body["subjects"])
    if (s["subject"] == subject) listed = s;
  ASSERT_TRUE(listed.is_object()) << list.body;
  EXPECT_EQ(listed["schemaType"], "AVRO");
  EXPECT_EQ(listed["latestVersion"], 2);
  EXPECT_EQ(listed["latestId"], v2.body["id"]);

  Answer shown = ask("/api/schemas/version", {{"subject", subject}, {"version", 1}});
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(shown.body["id"], v1.body["id"]);
  // Compared as parsed JSON, because the order of the keys in the text may differ from kV1.
  EXPECT_EQ(json::parse(shown.body["schema"].get<std::string>()), json::parse(kV1));
  // Indented, in the order the registry holds it (which may be another subject's equal text).
  EXPECT_EQ(shown.body["pretty"],
            nlohmann::ordered_json::parse(shown.body["schema"].get<std::string>()).dump(2));
  EXPECT_EQ(shown.body["references"], json::array());
  // Without a version the request means the latest one.
  Answer latest = ask("/api/schemas/version", {{"subject", subject}});
  EXPECT_EQ(latest.body["version"], 2);
}

TEST_F(SchemasApi, ShowsTheSubjectsLevelAndTheGlobalOne) {
  std::string follows = unique_name("follows");
  std::string own = unique_name("own");
  for (const auto& s : {follows, own})
    ASSERT_EQ(ask("/api/schemas/register", {{"subject", s}, {"schema", kV1}}).status, 200);
  Answer global = ask("/api/schemas/compatibility", json::object());
  ASSERT_EQ(global.status, 200) << global.body;
  std::string global_level = global.body["global"];
  ASSERT_FALSE(global_level.empty());
  // Picks a level that differs from the global one however the registry is set up: a global
  // BACKWARD gives FULL, a global FULL gives FORWARD. If the two were equal, the checks on `own`
  // could not tell its level from the global one.
  std::string other = global_level == "FULL" ? "FORWARD" : "FULL";
  set_registry_level(own, other);

  Answer a = ask("/api/schemas/compatibility", {{"subject", follows}});
  ASSERT_EQ(a.status, 200) << a.body;
  // Null means that the subject has no level of its own; the effective level is then the global
  // one.
  EXPECT_TRUE(a.body["subjectLevel"].is_null()) << a.body;
  EXPECT_EQ(a.body["effective"], global_level);
  Answer b = ask("/api/schemas/compatibility", {{"subject", own}});
  EXPECT_EQ(b.body["subjectLevel"], other) << b.body;
  EXPECT_EQ(b.body["effective"], other);
  EXPECT_EQ(b.body["global"], global_level);
}

TEST_F(SchemasApi, DeletesSoftlyAndPermanentlyOnlyWithTheNameTyped) {
  std::string subject = unique_name("doomed");
  ASSERT_EQ(ask("/api/schemas/register", {{"subject", subject}, {"schema", kV1}}).status, 200);
  ASSERT_EQ(ask("/api/schemas/register", {{"subject", subject}, {"schema", kV2}}).status, 200);

  // Without `permanent` no typed confirmation is needed, and the other version stays listed.
  Answer soft = ask("/api/schemas/delete", {{"subject", subject}, {"version", 1}});
  ASSERT_EQ(soft.status, 200) << soft.body;
  EXPECT_EQ(soft.body["deletedVersions"], json::array({1}));
  EXPECT_EQ(ask("/api/schemas/subject", {{"subject", subject}}).body["versions"], json::array({2}));
  // The version soft-deleted before goes for good now.
  Answer hard =
      ask("/api/schemas/delete",
          {{"subject", subject}, {"version", 1}, {"permanent", true}, {"confirm", subject}});
  EXPECT_EQ(hard.status, 200) << hard.body;

  // The name must match exactly: a missing one, the bare prefix and one with a trailing space are
  // all refused. These run before the real deletion, while version 2 is still there to be lost.
  for (const json& confirm : {json(nullptr), json("doomed"), json(subject + " ")}) {
    Answer a = ask("/api/schemas/delete",
                   {{"subject", subject}, {"permanent", true}, {"confirm", confirm}});
    EXPECT_EQ(a.status, 400) << confirm;
    EXPECT_EQ(a.body["code"], "schema_confirm_mismatch");
  }
  // Without a version the whole subject goes. Version 2 was not soft-deleted by the test first,
  // yet one request removes it for good, and version 1 is not reported since it went earlier.
  Answer gone =
      ask("/api/schemas/delete", {{"subject", subject}, {"permanent", true}, {"confirm", subject}});
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.body["deletedVersions"], json::array({2}));
  Answer after = ask("/api/schemas/subject", {{"subject", subject}});
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(after.body["code"], "schema_subject_unknown");
}

TEST_F(SchemasApi, AReadOnlyConnectionSeesEverythingAndChangesNothing) {
  std::string subject = unique_name("guarded");
  // Set up over the writable connection, so that the read-only one has something to read and to
  // try to change.
  ASSERT_EQ(ask("/api/schemas/register", {{"subject", subject}, {"schema", kV1}}).status, 200);
  json read_only = cluster(registry_url(), /*read_only=*/true);
  EXPECT_EQ(ask("/api/schemas/subjects", json::object(), read_only).status, 200);
  EXPECT_EQ(ask("/api/schemas/version", {{"subject", subject}}, read_only).status, 200);
  EXPECT_EQ(ask("/api/schemas/check", {{"subject", subject}, {"schema", kV2}}, read_only).status,
            200);
  // Both kinds of deletion are tried. The permanent one carries the right confirmation, so its 403
  // can come from the read-only flag alone.
  struct Change {
    const char* path;
    json body;
  } changes[] = {
      {"/api/schemas/register", {{"subject", subject}, {"schema", kV2}}},
      {"/api/schemas/delete", {{"subject", subject}}},
      {"/api/schemas/delete", {{"subject", subject}, {"permanent", true}, {"confirm", subject}}},
  };
  for (const auto& c : changes) {
    Answer a = ask(c.path, c.body, read_only);
    EXPECT_EQ(a.status, 403) << c.body;
    EXPECT_EQ(a.body["code"], "read_only");
  }
  // Read back over the writable connection: version 1 is still there and kV2 was not added, so the
  // refusals came before any change.
  EXPECT_EQ(ask("/api/schemas/subject", {{"subject", subject}}).body["versions"], json::array({1}));
}

TEST_F(SchemasApi, BadRequestsAndRegistryFailuresAreNamed) {
  std::string subject = unique_name("named");
  ASSERT_EQ(ask("/api/schemas/register", {{"subject", subject}, {"schema", kV1}}).status, 200);
  // A name that would climb or change the registry's path stays one name.
  std::string odd = unique_name("a/../b?c=1 #") + "ü";
  // Slashes, dots, a question mark, a space, a hash and a non-ASCII letter must all survive the
  // trip to the registry, which the next request proves by getting the same name back.
  Answer odd_made = ask("/api/schemas/register", {{"subject", odd}, {"schema", kV1}});
  ASSERT_EQ(odd_made.status, 200) << odd_made.body;
  EXPECT_EQ(ask("/api/schemas/version", {{"subject", odd}}).body["subject"], odd);

  json no_registry = cluster();
  no_registry.erase("schemaRegistry");
  // One bad request and the answer it must get. An empty `code` means that only the status and the
  // presence of an error text are checked.
  struct Case {
    const char* what;
    const char* path;
    json body;
    json connection;
    int status;
    const char* code;
  } cases[] = {
      {"an unknown subject",
       "/api/schemas/subject",
       {{"subject", subject + "-nope"}},
       cluster(),
       404,
       "schema_subject_unknown"},
      {"an unknown version",
       "/api/schemas/version",
       {{"subject", subject}, {"version", 9}},
       cluster(),
       404,
       "schema_version_unknown"},
      {"a version below 1",
       "/api/schemas/version",
       {{"subject", subject}, {"version", 0}},
       cluster(),
       400,
       ""},
      {"a schema that does not parse",
       "/api/schemas/register",
       {{"subject", subject + "-bad"}, {"schema", "{not a schema"}},
       cluster(),
       400,
       "schema_invalid"},
      {"an empty schema",
       "/api/schemas/check",
       {{"subject", subject}, {"schema", " "}},
       cluster(),
       400,
       "schema_empty"},
      {"an unknown type",
       "/api/schemas/check",
       {{"subject", subject}, {"schema", kV1}, {"schemaType", "XML"}},
       cluster(),
       400,
       ""},
      {"no registry in the connection", "/api/schemas/subjects", json::object(), no_registry, 400,
       "registry_url_missing"},
      {"a registry URL that is not http", "/api/schemas/subjects", json::object(),
       cluster("file:///etc/passwd"), 400, "registry_url_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = ask(c.path, c.body, c.connection);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (*c.code) {
      EXPECT_EQ(a.body["code"], c.code) << a.body;
    }
    EXPECT_FALSE(a.body["error"].get<std::string>().empty());
  }
  // The message must name the subject asked for, so that a user can spot a mistyped name.
  EXPECT_NE(ask("/api/schemas/subject", {{"subject", subject + "-nope"}})
                .body["error"]
                .get<std::string>()
                .find(subject + "-nope"),
            std::string::npos);
}

TEST_F(SchemasApi, ARegistryThatIsDownOrSilentIsReportedInTime) {
  LoopbackListener silent([](int client) {
    // Accepts and never answers: a registry that hangs.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    close(client);
  });
  // Two ways to fail: a port picked as free, and a listener that accepts the connection but sends
  // nothing. Both must end in the same status and code.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(free_port()), "http://" + silent.address()}) {
    SCOPED_TRACE(url);
    // The steady clock is unaffected by changes to the system time, so the limit of 15 seconds
    // measures real waiting.
    auto began = std::chrono::steady_clock::now();
    Answer a = ask("/api/schemas/subjects", json::object(), cluster(url));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    EXPECT_EQ(a.status, 502) << a.body;
    EXPECT_EQ(a.body["code"], "registry_unreachable");
  }
}

}  // namespace
}  // namespace ravlin::testing
