#pragma once
// The operating-system layer under the supervisor and the settings. Everything above this header
// is portable; one implementation file per platform (posix.cpp here) is chosen by the build.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace ravlin::shell::platform {

namespace fs = std::filesystem;

// How the platform spells things that discovery looks for.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
inline constexpr const char* kJavaExecutable = "java.exe";
inline constexpr const char* kNativeBackendName = "ravlin-backend.exe";
#else
inline constexpr char kPathListSeparator = ':';
inline constexpr const char* kJavaExecutable = "java";
inline constexpr const char* kNativeBackendName = "ravlin-backend";
#endif

// `when` in the local time zone (thread-safe).
std::tm local_time(std::time_t when);

// The value of an environment variable, read anew on every call.
std::optional<std::string> environment(const char* name);

// The per-user folder for roaming application data (configuration): $XDG_CONFIG_HOME, else
// $HOME/.config; the RoamingAppData known folder on Windows. Nullopt when the system names none.
std::optional<fs::path> roaming_data_dir();
// The per-user folder for local application data: $XDG_DATA_HOME, else $HOME/.local/share;
// the LocalAppData known folder on Windows.
std::optional<fs::path> local_data_dir();
// The user's Downloads and Documents folders as the desktop names them; nullopt when unnamed.
std::optional<fs::path> downloads_dir();
std::optional<fs::path> documents_dir();

// The path of the running executable, links resolved.
std::optional<fs::path> program_path();

// The text form of a path, UTF-8: what cannot be represented becomes U+FFFD. On Windows every
// "/" becomes "\\"; elsewhere separators are kept.
std::string path_text(const fs::path& path);

// True when `text` is well-formed UTF-8 without NUL characters.
bool is_valid_utf8(const std::string& text);

// The absolute path of an existing entry with relative parts and links resolved. On Windows it
// is the final path without the extended-length "\\?\" prefix, which other programs and users
// do not expect. The error is the system's text.
Result<fs::path> canonical_path(const std::string& text);

// Makes a listening socket refuse to share its port: without SO_REUSEPORT on POSIX, with
// SO_EXCLUSIVEADDRUSE on Windows. A port another program listens on then fails to bind
// instead of being quietly shared with it.
void claim_port_exclusively(std::uintptr_t socket);

// Binds 127.0.0.1 port 0, reads the assigned port and closes the socket again.
Result<std::uint16_t> probe_free_port();

// Fills `out` from the system's cryptographic random source.
Result<Done> fill_random(std::span<unsigned char> out);

// Writes `contents` to a new file beside `path` and renames it over `path`, so that readers
// (and a crash) see either the old file whole or the new one whole.
Result<Done> replace_file(const fs::path& path, const std::string& contents);

// Starts the desktop's file manager (xdg-open, explorer) on `target` and does not wait for it.
Result<Done> open_in_file_manager(const std::string& target);

// A stop request from the user at the terminal: SIGINT or SIGTERM, or on Windows Ctrl+C, Ctrl+Break
// and the console window closing. prepare_stop_request() must run before any thread starts;
// wait_for_stop_request() then blocks the calling thread until a request arrives.
void prepare_stop_request();
void wait_for_stop_request();

// A file opened for appending, handed to a child as its output. Owns the descriptor.
class LogFile {
 public:
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&&) = delete;
  ~LogFile();

  // Appends `text` whole; the error is the system's text.
  Result<Done> append(const std::string& text) const;

 private:
  friend Result<LogFile> open_log_for_append(const fs::path& path);
  friend class ChildProcess;
#ifdef _WIN32
  explicit LogFile(void* handle) : handle_(handle) {}
  void* handle_;  // HANDLE
#else
  explicit LogFile(int fd) : fd_(fd) {}
  int fd_;
#endif
};

// Opens `path` for appending, creating it when missing; never truncates.
Result<LogFile> open_log_for_append(const fs::path& path);

// A launched child process that cannot outlive the shell: it is killed when this object is
// destroyed, and by the system when the shell process ends in any way, SIGKILL included (on
// Windows through a job object that kills its processes when its last handle closes).
// REQUIRES: external synchronization; the supervisor guards it with its lock.
class ChildProcess {
 public:
  // Runs `program` (searched on PATH when it has no slash) with `args`, standard output and
  // standard error appended to `log`, standard input from /dev/null (NUL), and no console
  // window. The error is the system's text.
  static Result<std::unique_ptr<ChildProcess>> launch(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const LogFile& log);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // The exit code once the process has ended (128 + the signal when a signal ended it); nullopt
  // while it runs, and also when the query fails. Never blocks.
  std::optional<int> exit_code();
  // Kills the process and everything in its process group (its job), then waits for it without
  // a time limit. Calling it again does nothing.
  void terminate();

 private:
#ifdef _WIN32
  ChildProcess(void* process, void* job, std::uint32_t pid)
      : process_(process), job_(job), pid_(pid) {}
  void* process_;  // HANDLE
  void* job_;      // HANDLE of the kill-on-close job
  std::uint32_t pid_;
#else
  explicit ChildProcess(int pid) : pid_(pid) {}
  int pid_;
#endif
  bool reaped_ = false;
  int code_ = 0;
};

}  // namespace ravlin::shell::platform
