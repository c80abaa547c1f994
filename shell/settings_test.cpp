/*
 * Exercises Settings against real files in a temporary folder, with the config folder redirected
 * there through the constructor. The tests cover the round trip through settings.json, refused
 * saves, the write check, hand-edited files, the default folder and the file manager. Several
 * change state shared by the whole process, namely PATH, the current folder and user-dirs.dirs,
 * and put it back or remove it afterwards, so they must not run side by side in one process.
 */
#include "settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace ravlin::shell {
namespace {

using testing::eventually;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Member order matters: root is built first, because the initializer of settings takes its path.
// The lambda copies that path, and the config folder itself does not exist until something is
// saved into it.
struct SettingsFixture {
  TempDir root;
  Settings settings{[base = root.path()]() -> Result<fs::path> { return base / "config"; }};
  fs::path file() const { return root / "config/settings.json"; }
};

TEST(Settings, SaveAndReadRoundTrip) {
  SettingsFixture f;
  EXPECT_EQ(*f.settings.output_root(), std::nullopt) << "no file yet";
  fs::create_directories(f.root / "out/inner");
  fs::create_symlink(f.root / "out", f.root / "link");
  // Relative parts and links are resolved before saving.
  std::string given = (f.root / "link/inner/..").native();
  // link points to out, so link/inner/.. resolves to out/inner/.. and then to out; that last form
  // is what the file must hold.
  ASSERT_TRUE(f.settings.set_output_root(given));
  std::string canonical = fs::canonical(f.root / "out").native();
  EXPECT_EQ(read_file(f.file()), R"({"output_root":")" + canonical + R"("})");
  EXPECT_EQ(*f.settings.output_root(), canonical);
}

TEST(Settings, NullAndBlankClearTheFolder) {
  for (std::optional<std::string> cleared :
       {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    SettingsFixture f;
    // A real folder is saved first, so the null seen afterwards must have replaced it.
    ASSERT_TRUE(f.settings.set_output_root(f.root.path().native()));
    ASSERT_TRUE(f.settings.set_output_root(cleared));
    EXPECT_EQ(read_file(f.file()), R"({"output_root":null})");
    EXPECT_EQ(*f.settings.output_root(), std::nullopt);
  }
}

TEST(Settings, RefusedSavesLeaveThePreviousFile) {
  SettingsFixture f;
  ASSERT_TRUE(f.settings.set_output_root(f.root.path().native()));
  // Kept byte for byte: after every refusal below the file must still equal this text.
  const std::string before = read_file(f.file());
  write_file(f.root / "a-file.txt", "x");
  // The NUL row gives its length, 6, because a plain literal would end at the NUL and become the
  // valid folder /tmp. Four characters, the NUL and the x make six.
  struct Case {
    std::string dir;
    std::string error;
  } cases[] = {
      {(f.root / "a-file.txt").native(), "Output location must be a folder"},
      {(f.root / "missing").native(), "Cannot access output folder: No such file or directory"},
      {std::string("/tmp\0x", 6), "Invalid output folder"},
  };
  for (const auto& c : cases) {
    auto saved = f.settings.set_output_root(c.dir);
    ASSERT_FALSE(saved) << c.dir;
    EXPECT_EQ(saved.error().message, c.error);
    EXPECT_EQ(read_file(f.file()), before);
  }
  // Nothing but settings.json is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(f.root / "config"), fs::directory_iterator()), 1);
}

TEST(Settings, CheckingAFolderTriesAWriteAndSavesNothing) {
  SettingsFixture f;
  fs::create_directories(f.root / "out");
  write_file(f.root / "a-file.txt", "x");
  fs::create_directories(f.root / "locked");
  // Read and execute without write: the folder can be resolved and recognised as a folder, so only
  // the trial write can refuse it.
  fs::permissions(f.root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // The super-user writes anyway: that row then says nothing.
  const bool locked_really = ::access((f.root / "locked").c_str(), W_OK) != 0;
  struct Case {
    std::string dir;
    std::string code;  // empty: the folder passes
  } cases[] = {
      {(f.root / "out/../out").native(), ""},
      {(f.root / "a-file.txt").native(), "output_location_not_folder"},
      {(f.root / "missing").native(), "output_folder_inaccessible"},
      {(f.root / "locked").native(), locked_really ? "output_folder_not_writable" : ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto checked = f.settings.check_output_root(c.dir);
    // An accepted folder must come back in canonical form: out/../out is answered as out.
    if (c.code.empty()) {
      ASSERT_TRUE(checked) << checked.error().message;
      EXPECT_EQ(*checked, fs::canonical(c.dir).native());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().code, c.code);
      // Each refused row must also name the folder it is about, which the page receives beside the
      // code.
      EXPECT_FALSE(checked.error().values.path.empty());
    }
  }
  if (locked_really) {
    // Saving runs the same check before it creates the config folder, so this refusal also leaves
    // no settings.json for the last expectation to find.
    EXPECT_FALSE(f.settings.set_output_root((f.root / "locked").native()));
  }
  fs::permissions(f.root / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(f.root / "out")) << "the write check leaves nothing behind";
  EXPECT_FALSE(fs::exists(f.file())) << "checking saves nothing";
}

// One settings.json as a user might have left it. An empty error means the read succeeds and root
// is compared; otherwise root is ignored.
struct FileCase {
  const char* name;
  std::string content;
  std::optional<std::string> root;  // expected folder when reading succeeds
  std::string error;                // expected error otherwise
};

class HandEditedFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(HandEditedFile, IsReadAsTheUserWroteIt) {
  SettingsFixture f;
  write_file(f.file(), GetParam().content);
  auto root = f.settings.output_root();
  if (GetParam().error.empty()) {
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, GetParam().root);
  } else {
    ASSERT_FALSE(root);
    // Only the beginning is compared, since the parser's message goes on with details after the
    // expected part. A message shorter than expected fails the comparison too.
    EXPECT_EQ(root.error().message.substr(0, GetParam().error.size()), GetParam().error)
        << root.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandEditedFile,
    ::testing::Values(FileCase{"forward_slashes_and_extra_members",
                               R"({"theme":"dark","output_root":"/data/ravlin out","n":[1]} )"
                               "\n",
                               "/data/ravlin out", ""},
                      FileCase{"missing_member_is_null", R"({"other":1})", std::nullopt, ""},
                      FileCase{"explicit_null", R"({"output_root":null})", std::nullopt, ""},
                      FileCase{"not_json", "output_root = /data", std::nullopt,
                               "parse error at line 1, column 1"},
                      FileCase{"trailing_garbage", R"({"output_root":null} x)", std::nullopt,
                               "parse error"},
                      FileCase{"not_an_object", R"(["/data"])", std::nullopt,
                               "expected a JSON object, found array"},
                      FileCase{"duplicate_member", R"({"output_root":"/a","output_root":"/b"})",
                               std::nullopt, "duplicate member `output_root`"},
                      FileCase{"wrong_type", R"({"output_root":5})", std::nullopt,
                               "`output_root` must be text or null"},
                      FileCase{"invalid_utf8", "{\"output_root\":\"/d\xff\"}", std::nullopt,
                               "stream did not contain valid UTF-8"},
                      FileCase{"nul_in_folder", R"({"output_root":"/tmp/x\u0000/../y"})",
                               std::nullopt, "`output_root` holds a NUL character"}),
    [](const auto& info) { return std::string(info.param.name); });

// A save never reads the old file, so content that cannot be parsed does not block it.
TEST(Settings, ABrokenFileIsOverwrittenByTheNextSave) {
  SettingsFixture f;
  write_file(f.file(), "not json");
  ASSERT_FALSE(f.settings.output_root());
  ASSERT_TRUE(f.settings.set_output_root(std::nullopt));
  EXPECT_EQ(read_file(f.file()), R"({"output_root":null})");
}

// Null skips the folder check, so the config folder's error is the first one that saving meets;
// both calls pass it on unchanged.
TEST(Settings, WithoutConfigFolderBothFail) {
  Settings settings([]() -> Result<fs::path> { return fail("no config directory"); });
  EXPECT_EQ(settings.set_output_root(std::nullopt).error().message, "no config directory");
  EXPECT_EQ(settings.output_root().error().message, "no config directory");
}

// The desktop's user folders come from $XDG_CONFIG_HOME/user-dirs.dirs (set up by the test main).
// GLib's reload keeps a folder it knew when the file stops naming it, so the cases go from fewer
// named folders to more.
TEST(Settings, DefaultFolderIsDownloadsElseDocuments) {
  SettingsFixture f;
  fs::path dirs = fs::path(getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  fs::path base = f.root.path();
  auto dir_line = [&](const char* key, const std::string& name) {
    return std::string(key) + "=\"" + (base / name).native() + "\"\n";
  };

  // With neither folder named, no default can be offered.
  write_file(dirs, "");
  EXPECT_EQ(f.settings.default_output_root().error().message,
            "Cannot find a default output folder");

  write_file(dirs, dir_line("XDG_DOCUMENTS_DIR", "Docs"));
  auto documents = f.settings.default_output_root();
  ASSERT_TRUE(documents) << documents.error().message;
  EXPECT_EQ(*documents, fs::canonical(base / "Docs/Ravlin").native());

  // Both folders are named now, and downloads must win although documents still works.
  write_file(dirs, dir_line("XDG_DOWNLOAD_DIR", "Dl") + dir_line("XDG_DOCUMENTS_DIR", "Docs"));
  auto downloads = f.settings.default_output_root();
  ASSERT_TRUE(downloads) << downloads.error().message;
  EXPECT_EQ(*downloads, fs::canonical(base / "Dl/Ravlin").native());
  EXPECT_TRUE(fs::is_directory(base / "Dl/Ravlin"));

  // blocker is a regular file, so creating blocker/Ravlin beneath it fails even for the
  // super-user.
  write_file(base / "blocker", "a file where a folder should be");
  write_file(dirs, dir_line("XDG_DOWNLOAD_DIR", "blocker"));
  auto blocked = f.settings.default_output_root();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("Cannot create default output folder: "))
      << blocked.error().message;
  fs::remove(dirs);
}

// A stand-in file manager on PATH records what it was asked to open.
TEST(Settings, OpenPathStartsTheFileManager) {
  SettingsFixture f;
  fs::path bin = f.root / "bin";
  fs::path record = f.root / "opened.txt";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.native() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Copied into a string, because the pointer from getenv may no longer hold the old value after
  // setenv.
  std::string old_path = getenv("PATH");
  setenv("PATH", (bin.native() + ":" + old_path).c_str(), 1);
  write_file(f.root / "dir/file.txt", "x");

  std::vector<std::string> expected;
  // The whole record is compared after each call, so a missing, repeated or wrong opening shows.
  // It is polled because the script runs as a separate program and may write after open_path has
  // returned.
  auto open_and_expect = [&](const std::string& path, const std::string& target) {
    ASSERT_TRUE(f.settings.open_path(path)) << path;
    expected.push_back(target);
    std::string want;
    for (const auto& line : expected) want += line + "\n";
    EXPECT_TRUE(eventually([&] { return read_file(record) == want; })) << read_file(record);
  };
  open_and_expect((f.root / "dir/file.txt").native(), (f.root / "dir").native());
  open_and_expect((f.root / "dir").native(), (f.root / "dir").native());
  // A path that does not exist is handed over unchanged, not replaced by its parent.
  open_and_expect((f.root / "not there").native(), (f.root / "not there").native());
  fs::path previous = fs::current_path();
  // The bare name must be found as a file here, which makes its empty parent turn into ".".
  fs::current_path(f.root / "dir");
  open_and_expect("file.txt", ".");
  fs::current_path(previous);

  // Length 5 keeps the NUL after the four characters of /tmp.
  EXPECT_EQ(f.settings.open_path(std::string("/tmp\0", 5)).error().message, "Invalid path");
  // The only folder on PATH is one this test never creates, so xdg-open cannot be found.
  setenv("PATH", (f.root / "empty").c_str(), 1);
  auto no_manager = f.settings.open_path("/tmp");
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(no_manager);
  EXPECT_NE(no_manager.error().message.find("xdg-open"), std::string::npos)
      << no_manager.error().message;
}

}  // namespace
}  // namespace ravlin::shell
