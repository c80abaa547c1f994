#pragma once
// Helpers shared by the shell's unit tests.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace ravlin::shell::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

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

}  // namespace ravlin::shell::testing
