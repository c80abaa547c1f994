#include "export_file.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>

#include "platform/platform.h"
#include "wire/wire_json.h"

namespace ravlin {
namespace fs = std::filesystem;
namespace {

void put_bytes(Json& out, const char* name, const char* bytes_name,
               const std::optional<std::string>& bytes) {
  if (!bytes) {
    out[name] = nullptr;
    return;
  }
  out[name] = utf8_text(*bytes);
  if (!is_valid_utf8(*bytes)) out[bytes_name] = base64(*bytes);
}

Json headers_json(const MessageRecord& r) {
  Json headers = Json::array();
  for (const auto& [name, value] : r.headers) {
    Json h = Json::object();
    put_bytes(h, "key", "keyBase64", name);
    put_bytes(h, "value", "valueBase64", value);
    headers.push_back(std::move(h));
  }
  return headers;
}

// An empty text is quoted, so that it differs from the empty unquoted cell of a null.
std::string csv_cell(const std::string& text) {
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Kafka topic names use letters, digits, '.', '_' and '-'; anything else is replaced, so that a
// name can never step out of the folder.
std::string file_safe(const std::string& topic) {
  std::string out;
  for (char ch : topic)
    out += std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' ? ch : '_';
  if (out.empty()) out = "topic";
  return out.substr(0, 150);
}

const char* extension(ExportFormat format) {
  return format == ExportFormat::Csv ? ".csv" : ".jsonl";
}

ErrorValues on_path(std::string path, std::string reason = {}) {
  ErrorValues v;
  v.path = std::move(path);
  v.reason = std::move(reason);
  return v;
}

// The export could not be written into `path` (its folder or its file) for the system's `reason`:
// a fault of the folder, not of the cluster.
Error not_written(const std::string& sentence, const std::string& path, const std::string& reason) {
  return coded(fail(sentence + ": " + reason + "."), "export_write_failed", on_path(path, reason));
}

}  // namespace

std::string export_json_line(const MessageRecord& r) {
  Json out = {{"partition", r.partition}, {"offset", r.offset}, {"timestamp", r.timestamp}};
  put_bytes(out, "key", "keyBase64", r.key);
  put_bytes(out, "value", "valueBase64", r.value);
  out["headers"] = headers_json(r);
  // A decoded key or value keeps its exact bytes beside the JSON, so nothing is lost.
  if (r.key_decoding) {
    out["keyDecoding"] = to_json(*r.key_decoding);
    out["keyBase64"] = base64(*r.key);
  }
  if (r.value_decoding) {
    out["valueDecoding"] = to_json(*r.value_decoding);
    out["valueBase64"] = base64(*r.value);
  }
  return dump(out) + "\n";
}

std::string export_csv_header() {
  return "partition,offset,timestamp,key,value,headers,keyBase64,valueBase64\r\n";
}

std::string export_csv_row(const MessageRecord& r) {
  // A null key or value is an empty cell; an empty one is "".
  auto text = [](const std::optional<std::string>& b) {
    return b ? csv_cell(utf8_text(*b)) : std::string();
  };
  // Empty unless the bytes are not UTF-8.
  auto exact = [](const std::optional<std::string>& b) {
    return b && !is_valid_utf8(*b) ? base64(*b) : std::string();
  };
  std::string row = std::to_string(r.partition) + ',' + std::to_string(r.offset) + ',' +
                    std::to_string(r.timestamp);
  for (const std::string& cell :
       {text(r.key), text(r.value), csv_cell(dump(headers_json(r))), exact(r.key), exact(r.value)})
    row += ',' + cell;
  return row + "\r\n";
}

ExportFile::ExportFile(fs::path folder, std::string stem, ExportFormat format)
    : folder_(std::move(folder)), stem_(std::move(stem)), format_(format) {}

ExportFile::~ExportFile() {
  if (file_) std::fclose(file_);
  if (temporary_.empty()) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

Result<std::unique_ptr<ExportFile>> ExportFile::create(const std::string& folder,
                                                       const std::string& topic,
                                                       ExportFormat format,
                                                       std::chrono::system_clock::time_point now) {
  // The system would read the path only up to a NUL, which is a folder other than the one named.
  if (folder.find('\0') != std::string::npos)
    return coded(bad_request("The storage folder's path holds a NUL character, which no folder "
                             "name may contain; choose another in the settings."),
                 "invalid_path");
  fs::path chosen = platform::path_from_utf8(folder);
  if (!chosen.is_absolute())
    return bad_request("The storage folder '" + folder + "' is not an absolute path.");
  std::optional<fs::path> real = platform::existing_folder(chosen);
  if (!real)
    return coded(
        bad_request("The storage folder '" + folder +
                    "' does not exist or is not a folder; choose another in the settings."),
        "folder_not_found", on_path(folder));

  std::tm local = platform::local_time(std::chrono::system_clock::to_time_t(now));
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
  std::unique_ptr<ExportFile> file(new ExportFile(*real, file_safe(topic) + "-" + when, format));
  // The process id and a counter keep two exports of one second apart.
  static std::atomic<int> counter{0};
  fs::path temporary = *real / ("." + file->stem_ + "." + std::to_string(platform::process_id()) +
                                "-" + std::to_string(counter.fetch_add(1)) + ".part");
  std::string error;
  file->file_ = platform::create_new_file(temporary, error);
  if (!file->file_)
    return coded(bad_request("Cannot write into the storage folder '" + folder + "': " + error +
                             ". Choose another in the settings."),
                 "folder_not_writable", on_path(folder, error));
  file->temporary_ = temporary;
  if (format == ExportFormat::Csv) {
    std::string header = export_csv_header();
    std::fwrite(header.data(), 1, header.size(), file->file_);
  }
  return file;
}

Result<Done> ExportFile::write(const MessageRecord& record) {
  std::string line =
      format_ == ExportFormat::Csv ? export_csv_row(record) : export_json_line(record);
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
    std::string reason = platform::system_error_text(errno);
    std::string folder = platform::path_to_utf8(folder_);
    return not_written("Writing the export into '" + folder + "' failed", folder, reason);
  }
  ++records_;
  return Done{};
}

Result<std::string> ExportFile::finish() {
  std::string error;
  bool flushed = platform::flush_to_disk(file_, error);
  bool closed = std::fclose(file_) == 0;
  if (!closed && flushed) error = platform::system_error_text(errno);
  file_ = nullptr;
  if (!flushed || !closed) {
    std::string folder = platform::path_to_utf8(folder_);
    return not_written("Writing the export into '" + folder + "' failed", folder, error);
  }
  // An existing file is never replaced; the next free name is taken instead.
  for (int n = 1; n < 1000; ++n) {
    fs::path target =
        folder_ / (stem_ + (n == 1 ? "" : "-" + std::to_string(n)) + extension(format_));
    switch (platform::rename_without_replacing(temporary_, target, error)) {
      case platform::RenameResult::NameTaken: continue;
      case platform::RenameResult::Failed:
        return not_written("Cannot name the export file '" + platform::path_to_utf8(target) + "'",
                           platform::path_to_utf8(target), error);
      case platform::RenameResult::Done: temporary_.clear(); return platform::path_to_utf8(target);
    }
  }
  return unavailable("Too many exports of this topic in one second; try again.");
}

}  // namespace ravlin
