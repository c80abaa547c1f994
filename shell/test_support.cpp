/*
 * Temporary folders, whole-file reading and writing and polling for the shell's tests, with the
 * main that redirects the user's folders before it runs them.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace ravlin::shell::testing {

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // end the test run.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is not there yet reads as empty text, so a test can poll a log before it exists.
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checked once more, as the condition may have come true during the last sleep.
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace ravlin::shell::testing

// The user's folders point into a private home before anything reads them: GLib caches the
// configuration folder on first use.
int main(int argc, char** argv) {
  using namespace ravlin::shell::testing;
  static TempDir home;
  set_environment("HOME", home.path().string());
  set_environment("XDG_CONFIG_HOME", (home.path() / ".config").string());
  unset_environment("XDG_DATA_HOME");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
