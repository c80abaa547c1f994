#pragma once
// An export of records into a new file inside the storage folder the user chose.
//
// Only the folder comes from the request, and it must be an existing absolute folder; the file
// name is made here from the topic and the time. The records go into a hidden temporary file,
// which becomes the named file only when complete, and an existing file is never replaced.
// An export that is abandoned leaves nothing behind.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kafka/records.h"
#include "result.h"

namespace ravlin {

class ExportFile {
 public:
  // Refuses, before anything is written, a folder path with a NUL character (`invalid_path`), one
  // that names no folder (`folder_not_found`) and a folder that takes no new file
  // (`folder_not_writable`, with the system's reason); later failures are `export_write_failed`.
  static Result<std::unique_ptr<ExportFile>> create(const std::string& folder,
                                                    const std::string& topic, ExportFormat format,
                                                    std::chrono::system_clock::time_point now);
  ~ExportFile();

  Result<Done> write(const MessageRecord& record);
  // Gives the temporary file its final name; the answer is that file's full path.
  Result<std::string> finish();

  int64_t records() const { return records_; }

 private:
  ExportFile(std::filesystem::path folder, std::string stem, ExportFormat format);

  std::filesystem::path folder_;
  std::string stem_;  // topic and time; the extension follows the format
  ExportFormat format_;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  int64_t records_ = 0;
};

// One record as a line of the JSON Lines export: every header kept, in order, even when names
// repeat; keys and values that are not UTF-8 come with their exact bytes in Base64.
std::string export_json_line(const MessageRecord& record);
// The same as a CSV row (RFC 4180), after the header row export_csv_header(). A null key or
// value is an empty cell and an empty one the quoted empty text "", so readers can tell them
// apart; keyBase64 and valueBase64 are empty unless the bytes are not UTF-8.
std::string export_csv_row(const MessageRecord& record);
std::string export_csv_header();

}  // namespace ravlin
