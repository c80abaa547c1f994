// The operating-system layer on the system the tests run on (Linux, and Windows under wine).
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "test_support.h"

namespace ravlin::shell::platform {
namespace {

using testing::eventually;
using testing::read_file;
using testing::TempDir;

TEST(Platform, NamesTheUsersFolders) {
  auto roaming = roaming_data_dir();
  auto local = local_data_dir();
  ASSERT_TRUE(roaming && local);
  EXPECT_TRUE(roaming->is_absolute()) << *roaming;
  EXPECT_TRUE(local->is_absolute()) << *local;
  // Configuration and data must not share a folder; the fallbacks on Linux are .config and
  // .local/share under the home folder.
  EXPECT_NE(*roaming, *local);
  auto program = program_path();
  ASSERT_TRUE(program);
  EXPECT_TRUE(fs::is_regular_file(*program)) << *program;
}

// The entry has to exist for its links to be resolved, hence the folders made first and the error
// for the missing name.
TEST(Platform, CanonicalPathResolvesRelativePartsAndReportsMissingEntries) {
  TempDir root;
  fs::create_directories(root / "a/b");
  auto canonical = canonical_path((root / "a/b/..").string());
  ASSERT_TRUE(canonical) << canonical.error().message;
  // Compares the entries themselves rather than their spelling, so a link in the temporary
  // folder's own path does no harm.
  EXPECT_TRUE(fs::equivalent(*canonical, root / "a"));
  std::string text = path_text(*canonical);
  EXPECT_FALSE(text.starts_with("\\\\?\\")) << text;
  EXPECT_TRUE(text.ends_with("a")) << text;
  EXPECT_EQ(text.find(".."), std::string::npos) << text;

  auto missing = canonical_path((root / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
}

TEST(Platform, ReplaceFileSwapsTheWholeFileAndLeavesNothingBeside) {
  TempDir root;
  fs::path file = root / "settings.json";
  ASSERT_TRUE(replace_file(file, "first"));
  // The second call renames over an existing file, which the first did not have to do.
  ASSERT_TRUE(replace_file(file, "second, longer"));
  EXPECT_EQ(read_file(file), "second, longer");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root.path()))
    names.insert(entry.path().filename().string());
  // A leftover temporary file would show up here as a second name.
  EXPECT_EQ(names, std::set<std::string>{"settings.json"});

  // The temporary file goes beside the target, so a missing folder is an error and is not created.
  auto refused = replace_file(root / "no folder/settings.json", "x");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message.empty());
}

// Both arrays start zeroed, so a fill that reported success without writing would leave them equal
// and fail here.
TEST(Platform, RandomBytesDiffer) {
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  EXPECT_NE(a, b);
}

TEST(Platform, FreePortCanBeBound) {
  auto port = probe_free_port();
  ASSERT_TRUE(port) << port.error().message;
  // Zero is what the probe asks for, so getting it back would mean the assigned port was never
  // read.
  EXPECT_GT(*port, 0);
}

TEST(Platform, ChildWritesBothStreamsToTheLogAndReportsItsExitCode) {
  TempDir root;
  auto log = open_log_for_append(root / "child.log");
  ASSERT_TRUE(log) << log.error().message;
  // Written before the launch to show that the child appends to the log and does not truncate it.
  ASSERT_TRUE(log->append("earlier line\n"));
  auto child = ChildProcess::launch(
      FIXTURE_EXIT3, {"--server.port=7", "an argument with spaces and \"quotes\""}, *log);
  ASSERT_TRUE(child) << child.error().message;
  // exit_code() never blocks, so the test polls until it has a value. The next line asks again,
  // since the code must stay available after the process has been waited for.
  EXPECT_TRUE(eventually([&] { return (*child)->exit_code().has_value(); }));
  EXPECT_EQ((*child)->exit_code(), 3);
  std::string text = read_file(root / "child.log");
  EXPECT_TRUE(text.starts_with("earlier line\n")) << text;
  EXPECT_NE(text.find("fixture stdout: port 7"), std::string::npos) << text;
  EXPECT_NE(text.find("fixture stderr"), std::string::npos) << text;
}

TEST(Platform, TerminateEndsARunningChild) {
  TempDir root;
  auto log = open_log_for_append(root / "child.log");
  ASSERT_TRUE(log);
  auto port = probe_free_port();
  ASSERT_TRUE(port);
  auto child =
      ChildProcess::launch(FIXTURE_HEALTHY, {"--server.port=" + std::to_string(*port)}, *log);
  ASSERT_TRUE(child) << child.error().message;
  // Kept so that the process can be looked up after it has been ended.
  unsigned pid = (*child)->pid();
  EXPECT_TRUE(testing::process_alive(pid));
  EXPECT_EQ((*child)->exit_code(), std::nullopt);
  (*child)->terminate();
  // No polling is needed: terminate() returns after waiting for the process.
  EXPECT_FALSE(testing::process_alive(pid));
  // The value is left open, as it depends on how the platform ends a process; on POSIX a signal
  // gives 128 plus its number.
  EXPECT_TRUE((*child)->exit_code().has_value());
}

TEST(Platform, LaunchingAMissingProgramFailsWithTheSystemsText) {
  TempDir root;
  auto log = open_log_for_append(root / "child.log");
  ASSERT_TRUE(log);
  // The failure must come from launch() itself, not later as the exit code of a child that could
  // not run its program.
  auto child = ChildProcess::launch((root / "no-such-program").string(), {}, *log);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, testing::missing_file_text());
}

}  // namespace
}  // namespace ravlin::shell::platform
