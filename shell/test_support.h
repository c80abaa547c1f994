#pragma once
// Helpers shared by the shell's unit tests.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ravlin::shell::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
// Writes the file, creating missing parent folders.
void write_file(const fs::path& path, const std::string& text);
// Polls `condition` every 20 ms until it holds or `limit` passes; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
// True while the process exists and is not a zombie.
bool process_alive(unsigned pid);
// Ends the process at once (SIGKILL, TerminateProcess) and waits for it when it is our child.
void kill_process(unsigned pid);

void set_environment(const char* name, const std::string& value);
void unset_environment(const char* name);

// A fresh, empty folder below the system's temporary folder.
fs::path make_temp_dir();

// The system's text for "no such file", as a failed launch reports it.
std::string missing_file_text();

// A program started with its standard output read through a pipe, for tests that kill it.
struct Started {
  unsigned pid = 0;
  std::string first_line;  // empty when it wrote nothing before ending
};
Started start_and_read_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace ravlin::shell::testing
