#include "settings.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/platform.h"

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
  nlohmann::json::parser_callback_t count_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                     nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "output_root") {
      ++output_root_keys;
    }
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
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Settings::Settings(ConfigDirSource config_dir) : config_dir_(std::move(config_dir)) {}

Result<std::string> Settings::default_output_root() const {
  auto base = platform::downloads_dir();
  if (!base) base = platform::documents_dir();
  if (!base) return fail("Cannot find a default output folder");
  fs::path folder = *base / "Ravlin";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create default output folder: " + ec.message());
  auto canonical = platform::canonical_path(folder.string());
  if (!canonical) return fail("Cannot access default output folder: " + canonical.error().message);
  return platform::path_text(*canonical);
}

Result<Done> Settings::set_output_root(const std::optional<std::string>& output_dir) const {
  std::optional<std::string> value;
  if (!is_blank(output_dir)) {
    if (has_nul(*output_dir)) return fail("Invalid output folder");
    auto canonical = platform::canonical_path(*output_dir);
    if (!canonical) return fail("Cannot access output folder: " + canonical.error().message);
    std::error_code ec;
    if (!fs::is_directory(*canonical, ec)) return fail("Output location must be a folder");
    value = platform::path_text(*canonical);
  }
  auto dir = config_dir_();
  if (!dir) return fail(dir.error().message);
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("Cannot create settings folder: " + ec.message());

  nlohmann::json config = nlohmann::json::object();
  config["output_root"] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  std::string text;
  try {
    text = config.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail("Cannot save output location: " + reader_text(e));
  }
  auto again = config_dir_();
  if (!again) return fail(again.error().message);
  if (auto saved = platform::replace_file(*again / kSettingsFile, text); !saved) {
    return fail("Cannot save output location: " + saved.error().message);
  }
  return Done{};
}

Result<std::optional<std::string>> Settings::output_root() const {
  auto dir = config_dir_();
  if (!dir) return fail(dir.error().message);
  const fs::path file = *dir / kSettingsFile;
  std::error_code ec;
  if (fs::status(file, ec).type() == fs::file_type::not_found || ec)
    return std::optional<std::string>();

  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail(std::strerror(errno));
  const std::string text = content.str();
  if (!platform::is_valid_utf8(text)) {
    return fail("stream did not contain valid UTF-8");
  }
  auto saved = parse_settings(text);
  if (!saved || !*saved) return saved;
  return std::optional<std::string>(platform::path_text(fs::path(**saved)));
}

Result<Done> Settings::open_path(const std::string& path) const {
  if (has_nul(path)) return fail("Invalid path");
  std::string target = path;
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(status)) {
    fs::path parent = fs::path(path).parent_path();
    target = parent.empty() ? "." : parent.string();
  }
  return platform::open_in_file_manager(target);
}

}  // namespace ravlin::shell
