#pragma once
// Where the supervisor finds the configuration folder, the backend package and a Java runtime.
// Every function takes the places to search explicitly, so that discovery can be exercised on
// made-up folder layouts; places_from_system() reads them from the running system.
#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace ravlin::shell {

namespace fs = std::filesystem;

inline constexpr const char* kNoConfigDirectory = "no config directory";
inline constexpr const char* kNoJava =
    "no usable Java runtime found. Set JAVA_HOME or add java to PATH.";

// The system names no folder for the program's settings (no HOME, no APPDATA).
inline Error no_config_folder() { return coded(fail(kNoConfigDirectory), "config_folder_missing"); }

struct Places {
  Result<fs::path> config_dir = no_config_folder();  // app_config_dir
  std::optional<fs::path> program_dir;               // folder of the running executable
  std::optional<std::string> java_home;              // $JAVA_HOME
  std::optional<std::string> path_env;               // $PATH
};

// Reads the places anew (environment and folders may change between calls).
Places places_from_system();

// The roaming application-data folder joined with "ravlin", or "no config directory".
Result<fs::path> app_config_dir();

// A backend package: the native executable, or a jar that runs through Java.
struct Package {
  fs::path path;
  bool is_jar() const { return path.extension() == ".jar"; }
};

// In one folder: the native executable, else ravlin-backend.jar, else the first
// ravlin-backend-*.jar in directory-listing order.
std::optional<Package> find_package_in_dir(const fs::path& dir);

// An explicit path that is not blank is taken as it is when something exists there, and nothing
// else is searched. Otherwise: <config>/backend, <program>/resources/backend, <program>/backend,
// then the relative backend/target. Fails only with "no config directory".
Result<std::optional<Package>> resolve_package(const Places& places,
                                               const std::optional<std::string>& explicit_path);

// The first existing java among <program>/resources/jre/bin, <program>/jre/bin, $JAVA_HOME/bin
// and each PATH entry; else the "no usable Java runtime" text.
Result<std::string> resolve_java(const Places& places);

// True when the text is absent or holds only white space.
bool is_blank(const std::optional<std::string>& text);

}  // namespace ravlin::shell
