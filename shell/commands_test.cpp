/*
 * Drives the command handler through its one entry point, handle(), and checks both the JSON
 * answers and the failure bodies the page receives. Each test builds a Fixture, whose supervisor
 * and settings share one configuration folder below a temporary root, so tests don't see each
 * other's state. Most calls go through Fixture::call(), which turns the callback into a blocking
 * result. The tests of a start in flight call handle() directly, because they must act while the
 * answer is still outstanding.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/platform.h"
#include "shell_error.h"
#include "test_support.h"

namespace ravlin::shell {
namespace {

using testing::TempDir;

// The member order matters. The handler is built from supervisor and settings, so it comes last,
// and it is destroyed first: its destructor shuts down a backend that a test left running while
// the folder below root still exists.
struct Fixture {
  TempDir root;
  std::shared_ptr<Supervisor> supervisor;
  std::shared_ptr<Settings> settings;
  CommandHandler handler;

  // The Places given to the supervisor set only config_dir. With no program folder, JAVA_HOME or
  // PATH, discovery can't pick up a Java runtime or package installed on the machine that runs the
  // tests. Both lambdas copy the root path, so they don't depend on the fixture's address.
  Fixture()
      : supervisor(std::make_shared<Supervisor>([base = root.path()] {
          Places places;
          places.config_dir = base / "config";
          return places;
        })),
        settings(std::make_shared<Settings>(
            [base = root.path()]() -> Result<fs::path> { return base / "config"; })),
        handler(supervisor, settings) {}

  // Calls a command and waits for its answer, wherever it comes from.
  Answer call(const std::string& name, const Json& args) {
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved. It also keeps the promise alive if the worker is still inside set_value when the
    // waiting thread wakes and returns.
    auto answered = std::make_shared<std::promise<Answer>>();
    bool handled =
        handler.handle(name, args, [answered](Answer a) { answered->set_value(std::move(a)); });
    // An unhandled name never reaches the responder, so waiting on the future here would block
    // forever.
    if (!handled) return command_not_found(name);
    return answered->get_future().get();
  }
};

// One rejected call: `args` is JSON text parsed by the test, and `error` is the whole expected
// sentence, compared for equality.
struct DecodeCase {
  const char* command;
  const char* args;
  const char* error;
};

class ArgumentDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Besides the sentence, the error has to carry the code and the command name as separate values,
// so that the page can word the failure itself.
TEST_P(ArgumentDecoding, RejectsWithTheInvalidArgsText) {
  Fixture f;
  auto answer = f.call(GetParam().command, Json::parse(GetParam().args));
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error().message, GetParam().error);
  EXPECT_EQ(answer.error().code, "invalid_arguments");
  EXPECT_EQ(answer.error().values.command, GetParam().command);
}

// The table pins down some rules that are easy to lose. JSON null as the whole argument counts as
// an empty object, so open_path then reports a missing key, while a null `path` is a type error.
// With two bad arguments, as in jarPath 1 and port 70000, the error names jarPath alone. A port
// has to be a JSON integer: 70000 lies above 65535, -1 below 0, 8080.5 is a fraction, and "8080"
// is text even though it spells a valid number.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentDecoding,
    ::testing::Values(
        DecodeCase{"open_path", "{}",
                   "invalid args `path` for command `open_path`: command open_path missing "
                   "required key path"},
        DecodeCase{"open_path", "null",
                   "invalid args `path` for command `open_path`: command open_path missing "
                   "required key path"},
        DecodeCase{"open_path", R"({"path":null})",
                   "invalid args `path` for command `open_path`: expected text, found null"},
        DecodeCase{"open_path", R"({"path":7})",
                   "invalid args `path` for command `open_path`: expected text, found number 7"},
        DecodeCase{"open_path", R"([1])",
                   "invalid args `path` for command `open_path`: expected an argument object, "
                   "found an array"},
        DecodeCase{"set_output_root", R"({"outputDir":true})",
                   "invalid args `outputDir` for command `set_output_root`: expected text or null, "
                   "found boolean true"},
        DecodeCase{"backend_start", R"({"jarPath":5})",
                   "invalid args `jarPath` for command `backend_start`: expected text or null, "
                   "found number 5"},
        DecodeCase{"backend_start", R"({"javaPath":{}})",
                   "invalid args `javaPath` for command `backend_start`: expected text or null, "
                   "found an object"},
        DecodeCase{"backend_start", R"({"jarPath":1,"port":70000})",
                   "invalid args `jarPath` for command `backend_start`: expected text or null, "
                   "found number 1"},
        DecodeCase{"backend_start", R"({"port":70000})",
                   "invalid args `port` for command `backend_start`: expected an integer from 0 to "
                   "65535 or null, found number 70000"},
        DecodeCase{"backend_start", R"({"port":-1})",
                   "invalid args `port` for command `backend_start`: expected an integer from 0 to "
                   "65535 or null, found number -1"},
        DecodeCase{"backend_start", R"({"port":8080.5})",
                   "invalid args `port` for command `backend_start`: expected an integer from 0 to "
                   "65535 or null, found number 8080.5"},
        DecodeCase{"backend_start", R"({"port":"8080"})",
                   "invalid args `port` for command `backend_start`: expected an integer from 0 to "
                   "65535 or null, found text \"8080\""}));

// Names match by exact case, so "Backend_Status" is as unknown as "plugin_x". The caller learns
// this from the return value alone, and the flag proves that the responder stayed untouched.
TEST(Commands, UnknownNamesAreNotHandled) {
  Fixture f;
  bool called = false;
  EXPECT_FALSE(f.handler.handle("Backend_Status", Json::object(), [&](Answer) { called = true; }));
  EXPECT_FALSE(f.handler.handle("plugin_x", Json::object(), [&](Answer) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(command_not_found("plugin_x").message, "Command plugin_x not found");
}

// A command looks only at the arguments it takes. A jarPath of 5 makes backend_start fail, yet
// backend_stop accepts it. The test also shows that stopping succeeds when nothing runs, and that
// a null outputDir is a valid setting which get_output_root then answers as null.
TEST(Commands, ExtraMembersAreIgnored) {
  Fixture f;
  auto status = f.call("backend_status", Json{{"port", 5}, {"anything", {1, 2}}});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["message"], "backend not running");
  auto stop = f.call("backend_stop", Json{{"jarPath", 5}});
  ASSERT_TRUE(stop) << stop.error().message;
  EXPECT_EQ((*stop)["message"], "backend stopped");
  EXPECT_TRUE(f.call("set_output_root", Json{{"outputDir", nullptr}, {"extra", true}}));
  auto root = f.call("get_output_root", Json{{"extra", 1}});
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_TRUE(root->is_null());
}

// The folder reads back in canonical form, so the expected value goes through fs::canonical too.
// Without that, the comparison would fail wherever the temporary folder is reached through a
// symbolic link.
TEST(Commands, ResultsAreJson) {
  Fixture f;
  TempDir folder;
  EXPECT_EQ(*f.call("set_output_root", Json{{"outputDir", folder.path().string()}}), Json(nullptr));
  EXPECT_EQ(*f.call("get_output_root", Json::object()),
            Json(platform::path_text(fs::canonical(folder.path()))));
  // Only the start of the sentence is compared, because the rest varies with the system.
  auto missing = f.call("set_output_root", Json{{"outputDir", "/no/such/folder"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Cannot access output folder: "))
      << missing.error().message;
}

// What the page receives of a failed command: the sentence, a code it can word, and the values.
TEST(Commands, FailuresCarryACodeAndTheValuesTheyName) {
  // All cases share this fixture and run in table order, so what one case's `prepare` leaves on
  // disk is still there for the next.
  Fixture f;
  TempDir elsewhere;
  const fs::path file = elsewhere.path() / "notes.txt";
  testing::write_file(file, "x");
  const fs::path jar = elsewhere.path() / "backend.jar";
  // The file only has to exist and end in .jar. The expected failure is the missing Java runtime,
  // so the content is never run.
  testing::write_file(jar, "not a jar");
  const std::string missing = platform::path_text(elsewhere.path() / "missing");
  // `expected` lists the members in the order the body must have them: Json is an ordered_json,
  // whose objects compare equal only when their members also come in the same order.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* command;
    Json args;
    Json expected;  // the body without its sentence; "reason" only needs to be there
  } cases[] = {
      {"a folder that does not exist",
       [] {},
       "set_output_root",
       {{"outputDir", missing}},
       {{"code", "output_folder_inaccessible"}, {"path", missing}, {"reason", true}}},
      {"a file for a folder",
       [] {},
       "set_output_root",
       {{"outputDir", file.string()}},
       {{"code", "output_location_not_folder"},
        {"path", platform::path_text(fs::canonical(file))}}},
      {"a path with a NUL",
       [] {},
       "open_path",
       {{"path", std::string("a\0b", 3)}},
       {{"code", "invalid_path"}}},
      {"a missing argument",
       [] {},
       "open_path",
       Json::object(),
       {{"code", "invalid_arguments"}, {"command", "open_path"}, {"argument", "path"}}},
      {"a settings folder that is a file",
       [&] { testing::write_file(f.root.path() / "config", "x"); },
       "set_output_root",
       {{"outputDir", nullptr}},
       {{"code", "settings_folder_not_created"},
        {"path", platform::path_text(f.root.path() / "config")},
        {"reason", true}}},
      {"a settings file that is not JSON",
       [&] {
         // The case before this one left a plain file named "config". It has to go first, or the
         // folder that holds settings.json could not be created in its place.
         fs::remove(f.root.path() / "config");
         testing::write_file(f.root.path() / "config" / "settings.json", "{oops");
       },
       "get_output_root",
       Json::object(),
       {{"code", "settings_unreadable"},
        {"path", platform::path_text(f.root.path() / "config" / "settings.json")},
        {"reason", true}}},
      {"a jar without Java",
       [] {},
       "backend_start",
       {{"jarPath", jar.string()}},
       {{"code", "java_not_found"}}},
  };
  // The trace adds the case's description to a failure message, since all cases fail at the same
  // lines.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    Answer answer = f.call(c.command, c.args);
    ASSERT_FALSE(answer) << answer->dump();
    Json body = error_body(answer.error());
    EXPECT_EQ(body["error"], answer.error().message);
    body.erase("error");
    // The reason's text depends on the system, so it is checked for being non-empty and then
    // replaced by true to match the table. A case that expects no reason skips this, and an
    // unexpected one then fails the comparison below.
    if (c.expected.contains("reason")) {
      EXPECT_TRUE(body.contains("reason") && !body["reason"].get<std::string>().empty()) << body;
      body["reason"] = true;
    }
    EXPECT_EQ(body, c.expected);
  }
  // An error made by fail() without a code of its own still reaches the page with one,
  // "shell_failed".
  EXPECT_EQ(error_body(fail("odd")), (Json{{"error", "odd"}, {"code", "shell_failed"}}));
}

// Guards against a start that blocks other commands while it waits for the backend's health. This
// test takes at least 10 s, the full length of that wait.
TEST(Commands, StatusAnswersWhileAStartWaits) {
  Fixture f;
  std::promise<Answer> started;
  auto start_answer = started.get_future();
  ASSERT_TRUE(f.handler.handle("backend_start", Json{{"jarPath", FIXTURE_UNAUTHORIZED}},
                               [&](Answer a) { started.set_value(std::move(a)); }));
  // The health wait of a backend that answers 401 lasts at least 40 × 250 ms.
  auto waiting = f.call("backend_status", Json::object());
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["message"], "backend not running");
  // A wait of zero seconds only polls. A timeout means the start is still pending, so the status
  // above really was answered during the wait.
  EXPECT_EQ(start_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  Answer answer = start_answer.get();
  // Running out of time is not a failure: the answer succeeds with running true and ready false,
  // and the process stays up.
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["message"], "backend started but not ready in time");
  EXPECT_EQ((*answer)["running"], true);
  EXPECT_EQ((*answer)["ready"], false);
  auto later = f.call("backend_status", Json::object());
  EXPECT_EQ((*later)["message"], "starting");
  // The same pid shows that the later status describes the process this start launched, not a new
  // one.
  EXPECT_EQ((*later)["pid"], (*answer)["pid"]);
}

// The counter is atomic because a stray answer would come from the worker thread while this thread
// reads it.
TEST(Commands, ShutdownEndsAStartInFlightAndDropsItsAnswer) {
  Fixture f;
  std::atomic<int> answers{0};
  ASSERT_TRUE(f.handler.handle("backend_start", Json{{"jarPath", FIXTURE_UNAUTHORIZED}},
                               [&](Answer) { ++answers; }));
  // The backend is launched and the start waits for a health check that never passes.
  ASSERT_TRUE(testing::eventually([&] {
    // The backend's own output in the log proves that the process was launched. Without this wait,
    // shutdown() could run before the launch and the test would miss the case it is named after.
    return testing::read_file(f.root / "config/backend.log").find("fixture stdout") !=
           std::string::npos;
  }));
  f.handler.shutdown();  // returns only once the start task has ended
  EXPECT_EQ(answers, 0) << "an answer after shutdown would reach a window that is gone";
  EXPECT_EQ(f.supervisor->status().message, "backend not running");
  std::promise<Answer> refused;
  // A start requested after shutdown does get an answer, unlike the one that was in flight: the
  // refusal arrives through the responder as an error.
  f.handler.handle("backend_start", Json::object(),
                   [&](Answer a) { refused.set_value(std::move(a)); });
  Answer late = refused.get_future().get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the program is closing");
  EXPECT_EQ(late.error().code, "program_closing");
}

// A start with bad arguments must be turned down before it touches the running backend. The null
// javaPath and port in the first call count as not given.
TEST(Commands, RefusedStartLeavesTheRunningBackend) {
  Fixture f;
  auto running =
      f.call("backend_start",
             Json{{"jarPath", FIXTURE_HEALTHY}, {"javaPath", nullptr}, {"port", nullptr}});
  ASSERT_TRUE(running) << running.error().message;
  ASSERT_EQ((*running)["message"], "connected");
  EXPECT_FALSE(f.call("backend_start", Json{{"port", 70000}}));
  auto status = f.call("backend_status", Json::object());
  EXPECT_EQ((*status)["message"], "connected");
  // "connected" alone would also hold after a restart; the unchanged pid rules that out.
  EXPECT_EQ((*status)["pid"], (*running)["pid"]);
}

}  // namespace
}  // namespace ravlin::shell
