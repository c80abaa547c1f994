/*
 * Finds, checks, saves and reads the output folder, and opens paths in the file manager. A save
 * passes the folder through check_output_root, then writes its canonical form as a small JSON
 * object that replaces settings.json. A read goes the other way: raw bytes, a UTF-8 check,
 * parse_settings, then the path as text. Failures leave as coded errors that carry the path or
 * reason for the page, except that an error from the config folder source is passed on as it came.
 */
#include "settings.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/platform.h"
#include "shell_error.h"

namespace ravlin::shell {

namespace {

constexpr const char* kSettingsFile = "settings.json";

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// nlohmann's texts start with "[json.exception.…] "; the page gets the sentence alone.
std::string reader_text(const std::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Reads OutputRootConfig: one JSON object (white space may follow), other members ignored, a
// missing output_root is null, a repeated one is an error.
Result<std::optional<std::string>> parse_settings(const std::string& text) {
  int output_root_keys = 0;
  // The parser keeps one value for a repeated key without complaint, so repeats are counted while
  // it reads. Depth 1 is the outermost object: {"output_root":"/a","output_root":"/b"} counts 2
  // and is refused, while an output_root inside a nested object is not counted.
  nlohmann::json::parser_callback_t count_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                     nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "output_root") {
      ++output_root_keys;
    }
    // True keeps every value; the callback only counts and filters nothing out.
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text, count_keys);
  } catch (const nlohmann::json::exception& e) {
    return fail(reader_text(e));
  }
  if (!doc.is_object())
    return fail(std::string("expected a JSON object, found ") + doc.type_name());
  if (output_root_keys > 1) return fail("duplicate member `output_root`");
  auto it = doc.find("output_root");
  if (it == doc.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(std::string("`output_root` must be text or null, found ") + it->type_name());
  }
  std::string folder = it->get<std::string>();
  // The system would read the folder only up to the NUL: another folder than the one saved.
  if (has_nul(folder))
    return fail("`output_root` holds a NUL character, which no folder name may contain");
  return std::optional<std::string>(std::move(folder));
}

}  // namespace

Settings::Settings(ConfigDirSource config_dir) : config_dir_(std::move(config_dir)) {}

Result<std::string> Settings::default_output_root() const {
  // Documents is asked for only when there is no downloads folder; with neither, nothing is
  // created.
  auto base = platform::downloads_dir();
  if (!base) base = platform::documents_dir();
  if (!base)
    return coded(fail("Cannot find a default output folder"), "default_output_folder_missing");
  fs::path folder = *base / "Ravlin";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return coded(fail("Cannot create default output folder: " + ec.message()),
                 "output_folder_not_created", on_path(platform::path_text(folder), ec.message()));
  }
  // The folder must exist before this step, since resolving a missing one fails.
  auto canonical = platform::canonical_path(folder.string());
  if (!canonical) {
    const std::string& reason = canonical.error().message;
    return coded(fail("Cannot access default output folder: " + reason),
                 "output_folder_inaccessible", on_path(platform::path_text(folder), reason));
  }
  return platform::path_text(*canonical);
}

Result<std::string> Settings::check_output_root(const std::string& output_dir) const {
  // This comes before any file system call, because the system would stop reading at the NUL and
  // check a different folder.
  if (has_nul(output_dir)) return coded(fail("Invalid output folder"), "invalid_path");
  auto canonical = platform::canonical_path(output_dir);
  if (!canonical) {
    const std::string& reason = canonical.error().message;
    return coded(fail("Cannot access output folder: " + reason), "output_folder_inaccessible",
                 on_path(output_dir, reason));
  }
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec)) {
    return coded(fail("Output location must be a folder"), "output_location_not_folder",
                 on_path(platform::path_text(*canonical)));
  }
  // Writing is tried rather than read off the permissions: access lists, read-only mounts and a
  // full disk show only that way.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The clock value makes a clash with an existing file or another check unlikely; opening the
  // probe would truncate a file of the same name.
  const fs::path probe = *canonical / (".ravlin-write-check-" + std::to_string(stamp));
  {
    // A stream does not say why it failed, so the reason is taken from errno. Clearing it first
    // keeps an older, unrelated error out of the message.
    errno = 0;
    std::ofstream out(probe, std::ios::binary);
    // The flush matters: one byte would otherwise sit in the stream's buffer, and a full disk
    // would go unnoticed here.
    if (!out || !(out << "x") || !out.flush()) {
      const std::string reason = errno ? std::generic_category().message(errno) : "write failed";
      // The file is closed before it is removed, since Windows does not delete a file that is
      // still held open this way.
      out.close();
      fs::remove(probe, ec);
      return coded(fail("Cannot write into output folder: " + reason), "output_folder_not_writable",
                   on_path(platform::path_text(*canonical), reason));
    }
  }
  fs::remove(probe, ec);
  return platform::path_text(*canonical);
}

Result<Done> Settings::set_output_root(const std::optional<std::string>& output_dir) const {
  std::optional<std::string> value;
  // A blank choice skips the folder check and leaves value empty, which is written as null further
  // down.
  if (!is_blank(output_dir)) {
    auto checked = check_output_root(*output_dir);
    if (!checked) return checked.error();
    value = std::move(*checked);
  }
  // The settings folder is created only after the output folder has passed, so a refused folder
  // changes nothing here.
  auto dir = config_dir_();
  if (!dir) return dir.error();
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) {
    return coded(fail("Cannot create settings folder: " + ec.message()),
                 "settings_folder_not_created", on_path(platform::path_text(*dir), ec.message()));
  }

  nlohmann::json config = nlohmann::json::object();
  config["output_root"] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  std::string text;
  // dump() throws when the path text is not valid UTF-8, which JSON cannot hold.
  try {
    text = config.dump();
  } catch (const nlohmann::json::exception& e) {
    return coded(fail("Cannot save output location: " + reader_text(e)),
                 "output_location_not_saved", for_reason(reader_text(e)));
  }
  auto again = config_dir_();
  if (!again) return again.error();
  if (auto saved = platform::replace_file(*again / kSettingsFile, text); !saved) {
    const std::string& reason = saved.error().message;
    return coded(fail("Cannot save output location: " + reason), "output_location_not_saved",
                 on_path(platform::path_text(*again / kSettingsFile), reason));
  }
  return Done{};
}

Result<std::optional<std::string>> Settings::output_root() const {
  auto dir = config_dir_();
  if (!dir) return dir.error();
  const fs::path file = *dir / kSettingsFile;
  std::error_code ec;
  if (fs::status(file, ec).type() == fs::file_type::not_found || ec)
    return std::optional<std::string>();
  // The sentence is the reason alone; the page names the file.
  auto unreadable = [&file](const std::string& reason) {
    return coded(fail(reason), "settings_unreadable", on_path(platform::path_text(file), reason));
  };

  std::ifstream in(file, std::ios::binary);
  if (!in) return unreadable(std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return unreadable(std::strerror(errno));
  const std::string text = content.str();
  // Checked before parsing, so that bad bytes get this plain sentence and not the parser's own
  // text.
  if (!platform::is_valid_utf8(text)) return unreadable("stream did not contain valid UTF-8");
  auto saved = parse_settings(text);
  if (!saved) return unreadable(saved.error().message);
  // Nothing saved is a success that carries an empty optional, distinct from an error.
  if (!*saved) return saved;
  return std::optional<std::string>(platform::path_text(fs::path(**saved)));
}

Result<Done> Settings::open_path(const std::string& path) const {
  if (has_nul(path)) return coded(fail("Invalid path"), "invalid_path");
  std::string target = path;
  std::error_code ec;
  auto status = fs::status(path, ec);
  // Only an existing path that is not a folder is swapped for its parent. A folder, or a path that
  // does not exist, goes to the file manager as given.
  if (!ec && fs::exists(status) && !fs::is_directory(status)) {
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as file.txt has an empty parent, which stands for the current folder.
    target = parent.empty() ? "." : parent.string();
  }
  auto opened = platform::open_in_file_manager(target);
  if (!opened) {
    // named() keeps a code that the platform's error already has; open_path_failed fills in only
    // when there is none.
    return named(opened.error(), "open_path_failed",
                 on_path(platform::path_text(fs::path(target)), opened.error().message));
  }
  return opened;
}

}  // namespace ravlin::shell
