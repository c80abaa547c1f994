/*
 * Locates the backend package and the Java runtime by trying places in a fixed order and taking
 * the first hit. Candidates are judged by what is on disk; nothing is launched to test them.
 * Finding no package is a success that holds nothing, whereas finding no Java is an error.
 */
#include "discovery.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"

namespace ravlin::shell {

namespace {

// Doesn't follow links, so a dangling link counts as existing, and so does a folder. Errors read
// as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Follows links and accepts regular files only, so a folder of the same name is no match.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// Empty text is blank too, as all_of holds for an empty range. The unsigned char matters: isspace
// is undefined for negative values.
bool is_blank(const std::optional<std::string>& text) {
  return !text ||
         std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

Result<fs::path> app_config_dir() {
  auto roaming = platform::roaming_data_dir();
  if (!roaming) return no_config_folder();
  return *roaming / "ravlin";
}

Places places_from_system() {
  Places places;
  places.config_dir = app_config_dir();
  // Left empty when the program's path is unknown, which drops the bundled locations from both
  // searches.
  if (auto exe = platform::program_path()) places.program_dir = exe->parent_path();
  places.java_home = platform::environment("JAVA_HOME");
  places.path_env = platform::environment("PATH");
  return places;
}

std::optional<Package> find_package_in_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  if (fs::path native = dir / platform::kNativeBackendName; is_file(native)) {
    return Package{native};
  }
  if (fs::path jar = dir / "ravlin-backend.jar"; entry_exists(jar)) return Package{jar};
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = platform::path_text(it->path().filename());
    // Accepts ravlin-backend-1.4.0.jar but not the same name ending in .zip. Versions aren't
    // compared.
    if (name.starts_with("ravlin-backend-") && name.ends_with(".jar")) {
      return Package{dir / it->path().filename()};
    }
  }
  return std::nullopt;
}

Result<std::optional<Package>> resolve_package(const Places& places,
                                               const std::optional<std::string>& explicit_path) {
  // This comes before the check of config_dir, so an explicit path works even without a
  // configuration folder.
  if (!is_blank(explicit_path)) {
    fs::path path(*explicit_path);
    if (entry_exists(path)) return std::optional<Package>(Package{path});
    return std::optional<Package>();
  }
  if (!places.config_dir) return places.config_dir.error();
  std::vector<fs::path> dirs{*places.config_dir / "backend"};
  if (places.program_dir) {
    dirs.push_back(*places.program_dir / "resources" / "backend");
    dirs.push_back(*places.program_dir / "backend");
  }
  // Relative, so it depends on the working directory at the time of the call.
  dirs.push_back(fs::path("backend") / "target");
  for (const auto& dir : dirs) {
    if (auto found = find_package_in_dir(dir)) return found;
  }
  return std::optional<Package>();
}

Result<std::string> resolve_java(const Places& places) {
  std::vector<fs::path> candidates;
  if (places.program_dir) {
    candidates.push_back(*places.program_dir / "resources" / "jre" / "bin" /
                         platform::kJavaExecutable);
    candidates.push_back(*places.program_dir / "jre" / "bin" / platform::kJavaExecutable);
  }
  if (places.java_home)
    candidates.push_back(fs::path(*places.java_home) / "bin" / platform::kJavaExecutable);
  if (places.path_env) {
    const std::string& path = *places.path_env;
    size_t start = 0;
    // With ':' as separator, "/a:/b" gives "/a" (start 0, end 2), then "/b" (start 3, no end). The
    // break follows the push so that the last entry is kept.
    for (;;) {
      size_t end = path.find(platform::kPathListSeparator, start);
      std::string entry =
          path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      candidates.push_back(fs::path(entry) / platform::kJavaExecutable);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const auto& candidate : candidates) {
    if (entry_exists(candidate)) return platform::path_text(candidate);
  }
  return coded(fail(kNoJava), "java_not_found");
}

}  // namespace ravlin::shell
