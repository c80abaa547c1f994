/*
 * Runs the bridge against a fake window and a fake secret store that answer at once and remember
 * what reached them. The refusal table checks the exact message, code and command of each error
 * and that neither fake was touched. The remaining tests check that granted calls arrive in order,
 * that a secret can be stored, read and deleted, and that a bridge without window or store refuses
 * their calls.
 */
#include "bridge.h"

#include <gtest/gtest.h>

namespace ravlin::shell {
namespace {

// Writes down each operation in the order it arrives, so that one comparison covers both which
// calls came and when. is_maximized is not written down, as its answer alone shows that it was
// reached.
struct FakeWindow : WindowControls {
  std::vector<std::string> calls;
  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void close() override { calls.push_back("close"); }
  bool is_maximized() override { return true; }
  void open_dialog(const FolderDialogOptions& o, Responder respond) override {
    // Puts the whole dialog request into one line of text. A file dialog titled Store with one
    // filter named Stores for *.jks becomes "dialog file Store [Stores *.jks]", and a missing
    // title shows as a dash.
    std::string filters;
    for (const auto& f : o.filters) {
      filters += " [" + f.name;
      for (const auto& p : f.patterns) filters += " " + p;
      filters += "]";
    }
    calls.push_back(std::string("dialog ") + (o.directory ? "directory " : "file ") +
                    o.title.value_or("-") + filters);
    respond(Json("/picked"));
  }
};

// Keeps secrets in a map under the profile and field joined by a slash, such as "p1/saslPassword".
// The map is open to the tests, so they can see that a refused call stored nothing.
struct FakeSecrets : SecretStore {
  std::map<std::string, std::string> stored;
  void store(const std::string& id, const std::string& field, const std::string& value,
             Responder r) override {
    stored[id + "/" + field] = value;
    r(Json(nullptr));
  }
  void lookup(const std::string& id, const std::string& field, Responder r) override {
    // A missing secret is answered with null and not with an error.
    auto it = stored.find(id + "/" + field);
    r(it == stored.end() ? Json(nullptr) : Json(it->second));
  }
  void remove(const std::string& id, const std::string& field, Responder r) override {
    stored.erase(id + "/" + field);
    r(Json(nullptr));
  }
};

// The order of the members matters. The bridge is given the addresses of window and secrets, so
// they are declared before it, and are therefore built before it and destroyed after it.
struct BridgeFixture {
  FakeWindow window;
  FakeSecrets secrets;
  Bridge bridge{
      std::make_shared<CommandHandler>(std::make_shared<Supervisor>([] { return Places{}; }),
                                       std::make_shared<Settings>()),
      &window, &secrets};

  // Makes one call and returns its answer, checking that exactly one came. The callback refers to
  // local variables, so this suits only commands that answer before call returns; backend_start
  // answers from another thread and must not be used here.
  Answer call(const std::string& name, const Json& args) {
    std::optional<Answer> answer;
    int answers = 0;
    bridge.call(name, args, [&](Answer a) {
      ++answers;
      answer = std::move(a);
    });
    EXPECT_EQ(answers, 1) << name;
    // Gives an error if no answer came, so the test goes on to fail on its own checks instead of
    // reading an empty optional.
    return answer ? *answer : Answer(fail("no answer"));
  }
};

// A call, with its arguments as JSON text, and the refusal it must get. The code has a default
// because most rows are about bad arguments.
struct RefusalCase {
  const char* name;
  const char* args;
  const char* error;
  const char* code = "invalid_arguments";
};

class BridgeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BridgeRefusals, AnswerWithTheExactText) {
  BridgeFixture f;
  Answer answer = f.call(GetParam().name, Json::parse(GetParam().args));
  // Stops the test here if the call succeeded, since the lines below read the error.
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error().message, GetParam().error);
  EXPECT_EQ(answer.error().code, GetParam().code);
  EXPECT_EQ(answer.error().values.command, GetParam().name);
  // A refusal must come before any effect, so neither fake may have seen the call.
  EXPECT_TRUE(f.window.calls.empty());
  EXPECT_TRUE(f.secrets.stored.empty());
}

// The first four names have a window or dialog prefix but are not granted; the next two are
// unknown, and secret_list shows that the secret_ prefix alone is not enough. The other rows each
// break one argument. For filters, the error describes the part that failed: the filter object
// when a pattern is bad or the pattern list is empty, but the whole value when it is not a list.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeRefusals,
    ::testing::Values(
        RefusalCase{"window_set_title", R"({"title":"x"})",
                    "Command window_set_title not allowed by ACL", "command_not_allowed"},
        RefusalCase{"window_start_dragging", "{}",
                    "Command window_start_dragging not allowed by ACL", "command_not_allowed"},
        RefusalCase{"dialog_message", "{}", "Command dialog_message not allowed by ACL",
                    "command_not_allowed"},
        RefusalCase{"dialog_save", "{}", "Command dialog_save not allowed by ACL",
                    "command_not_allowed"},
        RefusalCase{"read_file", "{}", "Command read_file not found", "command_not_found"},
        RefusalCase{"secret_list", "{}", "Command secret_list not found", "command_not_found"},
        RefusalCase{"secret_set", R"({"profileId":"p1","field":"saslPassword"})",
                    "invalid args `value` for command `secret_set`: command secret_set missing "
                    "required key value"},
        RefusalCase{"secret_get", R"({"field":"saslPassword"})",
                    "invalid args `profileId` for command `secret_get`: command secret_get missing "
                    "required key profileId"},
        RefusalCase{"secret_get", R"({"profileId":"","field":"saslPassword"})",
                    "invalid args `profileId` for command `secret_get`: expected a profile id, "
                    "found empty text"},
        RefusalCase{"secret_delete", R"({"profileId":"p1","field":"bootstrapServers"})",
                    "invalid args `field` for command `secret_delete`: expected saslPassword, "
                    "sslTruststorePassword, sslKeystorePassword, schemaRegistryPassword or "
                    "schemaRegistryTruststorePassword, found text \"bootstrapServers\""},
        RefusalCase{"dialog_open", R"({"directory":"yes"})",
                    "invalid args `directory` for command `dialog_open`: expected a boolean or "
                    "null, found text \"yes\""},
        RefusalCase{"dialog_open_file", R"({"filters":[{"name":"Up","patterns":["../*"]}]})",
                    "invalid args `filters` for command `dialog_open_file`: expected null or a "
                    "list of {name, patterns: [\"*.ext\"]}, found an object"},
        RefusalCase{"dialog_open_file", R"({"filters":[{"name":"None","patterns":[]}]})",
                    "invalid args `filters` for command `dialog_open_file`: expected null or a "
                    "list of {name, patterns: [\"*.ext\"]}, found an object"},
        RefusalCase{"dialog_open_file", R"({"filters":"*.jks"})",
                    "invalid args `filters` for command `dialog_open_file`: expected null or a "
                    "list of {name, patterns: [\"*.ext\"]}, found text \"*.jks\""}));

TEST(Bridge, GrantedWindowOperationsReachTheWindow) {
  BridgeFixture f;
  // Null arguments are fine here, because the plain window operations never look at them.
  EXPECT_EQ(*f.call("window_minimize", nullptr), Json(nullptr));
  EXPECT_EQ(*f.call("window_toggle_maximize", Json::object()), Json(nullptr));
  EXPECT_EQ(*f.call("window_is_maximized", Json::object()), Json(true));
  EXPECT_EQ(*f.call("dialog_open", Json{{"directory", true}, {"title", "Pick"}}), Json("/picked"));
  EXPECT_EQ(
      *f.call("dialog_open_file",
              Json{{"title", "Store"},
                   {"filters", Json::array({{{"name", "Stores"}, {"patterns", {"*.jks", "*.p12"}}},
                                            {{"name", "All"}, {"patterns", {"*"}}}})}}),
      Json("/picked"));
  // With no arguments the dialog opens without title or filters, which the fake writes as "dialog
  // file -".
  EXPECT_EQ(*f.call("dialog_open_file", Json::object()), Json("/picked"));
  EXPECT_EQ(*f.call("window_close", Json::object()), Json(nullptr));
  // Six entries for seven calls, less the unrecorded is_maximized, would not match by count alone,
  // so the list is compared whole and in order.
  EXPECT_EQ(f.window.calls,
            (std::vector<std::string>{"minimize", "toggle_maximize", "dialog directory Pick",
                                      "dialog file Store [Stores *.jks *.p12] [All *]",
                                      "dialog file -", "close"}));
}

// Reads before storing and again after deleting: both must give null, so a deleted secret looks
// the same as one that never existed.
TEST(Bridge, SecretsRoundTripThroughTheStore) {
  BridgeFixture f;
  Json key{{"profileId", "p1"}, {"field", "sslKeystorePassword"}};
  EXPECT_EQ(*f.call("secret_get", key), Json(nullptr));
  // Adds the value to a copy, so the get and delete calls keep sending the profile and field only.
  Json with_value = key;
  with_value["value"] = "s3cret";
  EXPECT_EQ(*f.call("secret_set", with_value), Json(nullptr));
  EXPECT_EQ(*f.call("secret_get", key), Json("s3cret"));
  EXPECT_EQ(*f.call("secret_delete", key), Json(nullptr));
  EXPECT_EQ(*f.call("secret_get", key), Json(nullptr));
}

// Builds the bridge with null for both window and store, as in browser mode. The window call gets
// the same refusal as an operation that is not granted, while the secret call has a message and
// code of its own.
TEST(Bridge, WithoutAWindowWindowOperationsAreRefused) {
  auto commands = std::make_shared<CommandHandler>(
      std::make_shared<Supervisor>([] { return Places{}; }), std::make_shared<Settings>());
  Bridge bridge(commands, nullptr, nullptr);
  std::optional<Answer> answer;
  bridge.call("window_minimize", Json::object(), [&](Answer a) { answer = std::move(a); });
  EXPECT_EQ(answer->error().message, "Command window_minimize not allowed by ACL");
  // The arguments have to be valid, because the bridge checks them before it looks for a store.
  bridge.call("secret_get", Json{{"profileId", "p"}, {"field", "saslPassword"}},
              [&](Answer a) { answer = std::move(a); });
  EXPECT_EQ(answer->error().message,
            "Secret store unavailable: not running inside the desktop window");
  EXPECT_EQ(answer->error().code, "secret_store_outside_window");
}

}  // namespace
}  // namespace ravlin::shell
