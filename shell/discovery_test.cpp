/*
 * Checks the search order of package and Java discovery on folder layouts made up in a temporary
 * directory. Each table row lists the files to create and the path that must win; the test creates
 * them, describes the layout in a Places value and calls the resolver. Because Places is filled by
 * hand, the machine's own JAVA_HOME, PATH and program folder play no part. Rows are written with
 * Linux names and ':' separators, which the tests translate to the platform's own.
 */
#include "discovery.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/platform.h"
#include "test_support.h"

namespace ravlin::shell {
namespace {

using testing::TempDir;
using testing::write_file;

// The cases name the programs as on Linux; a last component "ravlin-backend" or "java" becomes
// the platform's own name (".exe" on Windows).
fs::path on_platform(const std::string& relative) {
  // Only an exact last component is replaced: "prog/jre/bin/java" changes on Windows, while
  // "ravlin-backend.jar" and "javac" stay as they are.
  fs::path path(relative);
  std::string last = path.filename().string();
  if (last == "ravlin-backend") path.replace_filename(platform::kNativeBackendName);
  if (last == "java") path.replace_filename(platform::kJavaExecutable);
  return path;
}

// Folder layouts below a temporary root: config/ is the configuration folder, prog/ the program
// folder, cwd/ the working directory. A name ending in "/" makes a folder.
struct PackageCase {
  const char* name;
  std::vector<std::string> entries;
  std::optional<std::string> explicit_path;  // "$" stands for the root
  std::optional<std::string> expected;       // relative to the root; nullopt: nothing found
};

// The fixture class holds no state; each row builds its own temporary root inside the test body.
class PackageDiscovery : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageDiscovery, FindsThePackageInSearchOrder) {
  const PackageCase& c = GetParam();
  TempDir root;
  for (const auto& entry : c.entries) {
    // The slash is cut off before the translation, because a path ending in one has an empty last
    // component. "config/backend/ravlin-backend/" thus becomes a folder that bears the platform's
    // native program name.
    if (entry.ends_with("/"))
      fs::create_directories(root / on_platform(entry.substr(0, entry.size() - 1)));
    else
      write_file(root / on_platform(entry), "x");
  }
  // Created for every row, since the working directory is about to move there and that fails for a
  // missing folder.
  fs::create_directories(root / "cwd");
  Places places;
  places.config_dir = root / "config";
  places.program_dir = root / "prog";
  std::optional<std::string> explicit_path = c.explicit_path;
  // The root's location is known only at run time, so "$/nowhere.jar" turns into the root's path
  // followed by "/nowhere.jar". The blank explicit path has no "$" and is passed on unchanged.
  if (explicit_path && explicit_path->starts_with("$")) {
    explicit_path = root.path().string() + explicit_path->substr(1);
  }
  // The working directory belongs to the whole process. It is put back right after the call and
  // before the assertions, because a failing ASSERT leaves the function early and would strand
  // later tests in a folder that is about to be deleted.
  fs::path previous = fs::current_path();
  fs::current_path(root / "cwd");
  auto found = resolve_package(places, explicit_path);
  fs::current_path(previous);

  // Two levels are checked: the Result must succeed in every row, and the optional inside it tells
  // whether a package was found.
  ASSERT_TRUE(found) << found.error().message;
  if (!c.expected) {
    EXPECT_FALSE(*found) << "found " << (*found)->path;
  } else {
    ASSERT_TRUE(*found) << "nothing found, expected " << *c.expected;
    // The last place searched is relative, and so is the path it yields. For
    // "cwd/backend/target/ravlin-backend.jar" the four characters "cwd/" are dropped and
    // "backend/target/ravlin-backend.jar" is expected; other rows expect a path below the root.
    fs::path expected = c.expected->starts_with("cwd/") ? on_platform(c.expected->substr(4))
                                                        : root.path() / on_platform(*c.expected);
    EXPECT_EQ((*found)->path, expected);
  }
}

// Most rows hold two candidates, so that a changed order picks the wrong one. The folder order
// outranks the kind of package: a jar in config/backend beats a native program in prog/backend. A
// folder that exists but holds no package doesn't end the search, and neither does a folder
// bearing the native program's name. An explicit path is different: if it is missing, the result
// is empty although config/backend has a jar. The row names become test names, which may contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PackageDiscovery,
    ::testing::Values(
        PackageCase{"native_before_jars",
                    {"config/backend/ravlin-backend", "config/backend/ravlin-backend.jar"},
                    {},
                    "config/backend/ravlin-backend"},
        PackageCase{"plain_jar_before_versioned",
                    {"config/backend/ravlin-backend-2.0.jar", "config/backend/ravlin-backend.jar"},
                    {},
                    "config/backend/ravlin-backend.jar"},
        PackageCase{"versioned_jar",
                    {"config/backend/ravlin-backend-1.4.0.jar", "config/backend/other.jar"},
                    {},
                    "config/backend/ravlin-backend-1.4.0.jar"},
        PackageCase{"versioned_needs_jar_suffix",
                    {"config/backend/ravlin-backend-1.4.0.zip"},
                    {},
                    std::nullopt},
        PackageCase{"config_folder_first",
                    {"config/backend/ravlin-backend.jar", "prog/backend/ravlin-backend"},
                    {},
                    "config/backend/ravlin-backend.jar"},
        PackageCase{"empty_config_folder_falls_through_to_resources",
                    {"config/backend/", "prog/resources/backend/ravlin-backend.jar",
                     "prog/backend/ravlin-backend"},
                    {},
                    "prog/resources/backend/ravlin-backend.jar"},
        PackageCase{"build_layout_beside_the_program",
                    {"prog/backend/ravlin-backend"},
                    {},
                    "prog/backend/ravlin-backend"},
        PackageCase{"a_folder_is_not_a_native_package",
                    {"config/backend/ravlin-backend/", "prog/backend/ravlin-backend"},
                    {},
                    "prog/backend/ravlin-backend"},
        PackageCase{"working_directory_last",
                    {"cwd/backend/target/ravlin-backend.jar"},
                    {},
                    "cwd/backend/target/ravlin-backend.jar"},
        PackageCase{"nothing_anywhere", {"prog/other/"}, {}, std::nullopt},
        PackageCase{"blank_explicit_path_is_absent",
                    {"config/backend/ravlin-backend.jar"},
                    "   ",
                    "config/backend/ravlin-backend.jar"},
        PackageCase{"missing_explicit_path_searches_nowhere_else",
                    {"config/backend/ravlin-backend.jar"},
                    "$/nowhere.jar",
                    std::nullopt},
        PackageCase{"explicit_path_with_spaces",
                    {"my jars/backend build.jar", "config/backend/ravlin-backend"},
                    "$/my jars/backend build.jar",
                    "my jars/backend build.jar"}),
    [](const auto& info) { return std::string(info.param.name); });

// config_dir is left at its default, which is the error. The search then fails although
// prog/backend holds a package, because the configuration folder is required before any folder is
// tried. An explicit path to the same file succeeds, since it is looked at earlier.
TEST(PackageDiscovery, WithoutConfigFolderFailsUnlessExplicit) {
  TempDir root;
  write_file(root / on_platform("prog/backend/ravlin-backend"), "x");
  Places places;
  places.program_dir = root / "prog";
  auto found = resolve_package(places, std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "no config directory");
  auto explicit_found =
      resolve_package(places, (root / on_platform("prog/backend/ravlin-backend")).string());
  ASSERT_TRUE(explicit_found);
  EXPECT_TRUE(*explicit_found);
}

// The decision rests on the extension alone, so neither file has to exist. In
// "ravlin-backend-1.0.jar" the extension starts at the last dot, and the one inside the version
// does no harm.
TEST(PackageDiscovery, JarIsTellsJarsFromNativePrograms) {
  EXPECT_TRUE((Package{"/a/ravlin-backend-1.0.jar"}.is_jar()));
  EXPECT_FALSE((Package{"/a/ravlin-backend"}.is_jar()));
}

// An unset java_home or path_env leaves that source out of the search, which differs from naming a
// folder that has no Java in it.
struct JavaCase {
  const char* name;
  std::vector<std::string> files;
  bool with_program_dir;
  std::optional<std::string> java_home;  // relative to the root
  std::optional<std::string> path_env;   // entries relative to the root, ':' separated
  std::optional<std::string> expected;   // relative to the root; nullopt: the "no Java" text
};

class JavaDiscovery : public ::testing::TestWithParam<JavaCase> {};

TEST_P(JavaDiscovery, TakesTheFirstExistingCandidate) {
  const JavaCase& c = GetParam();
  TempDir root;
  // The content is a placeholder, as resolve_java checks only that the entry exists and doesn't
  // run it.
  for (const auto& file : c.files) write_file(root / on_platform(file), "#!/bin/sh\n");
  Places places;
  if (c.with_program_dir) places.program_dir = root / "prog";
  if (c.java_home) places.java_home = (root / *c.java_home).string();
  // Rebuilds the list with absolute entries and the platform's separator: "p1:p2:p3" becomes three
  // folders below the root. A separator goes in only once `path` has content, so the list doesn't
  // begin with an empty entry.
  if (c.path_env) {
    std::string path, entry;
    std::istringstream entries(*c.path_env);
    while (std::getline(entries, entry, ':')) {
      if (!path.empty()) path += platform::kPathListSeparator;
      path += (root / entry).string();
    }
    places.path_env = path;
  }
  auto java = resolve_java(places);
  if (!c.expected) {
    ASSERT_FALSE(java) << *java;
    // The sentence is written out instead of using kNoJava, so that an accidental change of the
    // constant fails here.
    EXPECT_EQ(java.error().message,
              "no usable Java runtime found. Set JAVA_HOME or add java to PATH.");
    EXPECT_EQ(java.error().message.size(), 64u);
  } else {
    ASSERT_TRUE(java) << java.error().message;
    EXPECT_EQ(*java, platform::path_text(root / on_platform(*c.expected)));
  }
}

// Each of the first four rows removes or disables the winner of an earlier stage or pits two
// stages against each other. In "path_entries_in_order" neither empty-home nor p1 contains java,
// so both are passed over, and p2 wins although p3 has one too. In "nothing_found" p1 holds only
// javac, which shows that the file name must match in full.
INSTANTIATE_TEST_SUITE_P(
    Candidates, JavaDiscovery,
    ::testing::Values(JavaCase{"bundled_in_resources_first",
                               {"prog/resources/jre/bin/java", "prog/jre/bin/java",
                                "home/bin/java"},
                               true,
                               "home",
                               {},
                               "prog/resources/jre/bin/java"},
                      JavaCase{"bundled_beside_program",
                               {"prog/jre/bin/java", "home/bin/java"},
                               true,
                               "home",
                               {},
                               "prog/jre/bin/java"},
                      JavaCase{"bundled_ignored_without_program_dir",
                               {"prog/jre/bin/java", "home/bin/java"},
                               false,
                               "home",
                               {},
                               "home/bin/java"},
                      JavaCase{"java_home_before_path",
                               {"home/bin/java", "p1/java"},
                               true,
                               "home",
                               "p1",
                               "home/bin/java"},
                      JavaCase{"path_entries_in_order",
                               {"p2/java", "p3/java"},
                               true,
                               "empty-home",
                               "p1:p2:p3",
                               "p2/java"},
                      JavaCase{"nothing_found", {"p1/javac"}, true, "home", "p1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravlin::shell
