#include "export_file.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "wire_json.h"

namespace ravlin {
namespace fs = std::filesystem;
namespace {

void put_bytes(Json& out, const char* name, const char* bytes_name, const std::optional<std::string>& bytes) {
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

std::string csv_cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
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
  for (char ch : topic) out += std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' ? ch : '_';
  if (out.empty()) out = "topic";
  return out.substr(0, 150);
}

const char* extension(ExportFormat format) { return format == ExportFormat::Csv ? ".csv" : ".jsonl"; }

}  // namespace

std::string export_json_line(const MessageRecord& r) {
  Json out = {{"partition", r.partition}, {"offset", r.offset}, {"timestamp", r.timestamp}};
  put_bytes(out, "key", "keyBase64", r.key);
  put_bytes(out, "value", "valueBase64", r.value);
  out["headers"] = headers_json(r);
  return dump(out) + "\n";
}

std::string export_csv_header() { return "partition,offset,timestamp,key,value,headers,keyBase64,valueBase64\r\n"; }

std::string export_csv_row(const MessageRecord& r) {
  auto text = [](const std::optional<std::string>& b) { return b ? utf8_text(*b) : std::string(); };
  auto exact = [](const std::optional<std::string>& b) {
    return b && !is_valid_utf8(*b) ? base64(*b) : std::string();
  };
  std::string row = std::to_string(r.partition) + ',' + std::to_string(r.offset) + ',' + std::to_string(r.timestamp);
  for (const std::string& cell : {text(r.key), text(r.value), dump(headers_json(r)), exact(r.key), exact(r.value)})
    row += ',' + csv_cell(cell);
  return row + "\r\n";
}

ExportFile::ExportFile(fs::path folder, std::string stem, ExportFormat format)
    : folder_(std::move(folder)), stem_(std::move(stem)), format_(format) {}

ExportFile::~ExportFile() {
  if (!file_) return;
  std::fclose(file_);
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

Result<std::unique_ptr<ExportFile>> ExportFile::create(const std::string& folder, const std::string& topic,
                                                        ExportFormat format, std::chrono::system_clock::time_point now) {
  fs::path chosen(folder);
  if (!chosen.is_absolute()) return bad_request("The storage folder '" + folder + "' is not an absolute path.");
  std::error_code ec;
  fs::path real = fs::canonical(chosen, ec);
  if (ec || !fs::is_directory(real, ec))
    return bad_request("The storage folder '" + folder + "' does not exist or is not a folder; choose another in the settings.");

  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
  std::unique_ptr<ExportFile> file(new ExportFile(real, file_safe(topic) + "-" + when, format));
  // The process id and a counter keep two exports of one second apart.
  static std::atomic<int> counter{0};
  file->temporary_ = real / ("." + file->stem_ + "." + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + ".part");
  file->file_ = std::fopen(file->temporary_.c_str(), "wbx");
  if (!file->file_)
    return unavailable("Cannot write into the storage folder '" + real.string() + "': " + std::strerror(errno) + ".");
  if (format == ExportFormat::Csv) {
    std::string header = export_csv_header();
    std::fwrite(header.data(), 1, header.size(), file->file_);
  }
  return file;
}

Result<Done> ExportFile::write(const MessageRecord& record) {
  std::string line = format_ == ExportFormat::Csv ? export_csv_row(record) : export_json_line(record);
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size())
    return unavailable("Writing the export failed: " + std::string(std::strerror(errno)) + ".");
  ++records_;
  return Done{};
}

Result<std::string> ExportFile::finish() {
  bool flushed = std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
  int err = errno;
  if (!flushed) return unavailable("Writing the export failed: " + std::string(std::strerror(err)) + ".");
  // A hard link never replaces an existing file; the next free name is taken instead.
  for (int n = 1; n < 1000; ++n) {
    fs::path target = folder_ / (stem_ + (n == 1 ? "" : "-" + std::to_string(n)) + extension(format_));
    std::error_code ec;
    fs::create_hard_link(temporary_, target, ec);
    if (ec == std::errc::file_exists) continue;
    if (ec) return unavailable("Cannot name the export file '" + target.string() + "': " + ec.message() + ".");
    std::fclose(file_);
    file_ = nullptr;
    fs::remove(temporary_, ec);
    return target.string();
  }
  return unavailable("Too many exports of this topic in one second; try again.");
}

}  // namespace ravlin
