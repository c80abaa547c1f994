#pragma once
// The output folder: its default, the user's saved choice in settings.json, and opening a folder
// in the file manager. Nothing is cached; every call reads or writes the file system anew.
#include <functional>
#include <optional>
#include <string>

#include "discovery.h"
#include "result.h"

namespace ravlin::shell {

class Settings {
 public:
  using ConfigDirSource = std::function<Result<fs::path>()>;

  explicit Settings(ConfigDirSource config_dir = app_config_dir);

  // Downloads (else Documents) joined with "Ravlin", created on every call.
  Result<std::string> default_output_root() const;
  // Checks a folder as the output folder without saving it: it exists, is a folder, and a file
  // can be written into it. Answers its canonical path.
  Result<std::string> check_output_root(const std::string& output_dir) const;
  // Validates (as check_output_root) and saves the folder; null or blank saves null. settings.json is replaced whole,
  // so a refused or interrupted save leaves the previous file as it was.
  Result<Done> set_output_root(const std::optional<std::string>& output_dir) const;
  // The saved folder, or null when none is saved or the file does not exist.
  Result<std::optional<std::string>> output_root() const;
  // Opens the folder (or, for a file, the folder that holds it) in the file manager.
  Result<Done> open_path(const std::string& path) const;

 private:
  ConfigDirSource config_dir_;
};

}  // namespace ravlin::shell
