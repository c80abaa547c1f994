// The Windows implementation of the operating-system layer. Texts cross this layer as UTF-8;
// every system call takes the wide (UTF-16) form.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/platform.h"

namespace ravlin::shell::platform {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Unpaired surrogates become U+FFFD.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

Error last_failure() { return fail(system_text(GetLastError())); }

// Owns one kernel handle.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::optional<fs::path> result;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path && *path)
    result = fs::path(path);
  CoTaskMemFree(path);
  return result;
}

// The extended-length prefix that the final-path query puts in front: "\\?\C:\x" and
// "\\?\UNC\server\share". Other programs (and the user) expect the plain forms.
std::wstring without_extended_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// One argument of a command line, quoted so that the child's CommandLineToArgvW (and the C
// runtime) read it back unchanged: backslashes double only before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

fs::path path_from_text(const std::string& text) { return fs::path(wide(text)); }

bool has_separator(const std::string& program) {
  return program.find_first_of("/\\") != std::string::npos;
}

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// A job that kills every process in it once its last handle is closed, which the system does
// when the shell ends in any way. Nested jobs (Windows 8 and later) let this work even when the
// shell itself runs inside a job.
Result<Handle> kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return last_failure();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return last_failure();
  }
  return job;
}

}  // namespace

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

std::optional<std::string> environment(const char* name) {
  std::wstring key = wide(name);
  DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(key.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

std::optional<fs::path> roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<fs::path> local_data_dir() { return known_folder(FOLDERID_LocalAppData); }
std::optional<fs::path> downloads_dir() { return known_folder(FOLDERID_Downloads); }
std::optional<fs::path> documents_dir() { return known_folder(FOLDERID_Documents); }

std::optional<fs::path> program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string path_text(const fs::path& path) {
  std::string text = narrow(path.native());
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

bool is_valid_utf8(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  if (text.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), nullptr, 0) != 0;
}

Result<fs::path> canonical_path(const std::string& text) {
  // Folders open only with backup semantics; nothing is read or written through the handle.
  Handle entry(CreateFileW(wide(text).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry) return last_failure();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n =
        GetFinalPathNameByHandleW(entry.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return last_failure();
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(without_extended_prefix(buffer));
    }
    buffer.resize(n + 1);
  }
}

void claim_port_exclusively(std::uintptr_t socket) {
  // SO_REUSEADDR on Windows would let another socket take the port over.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

Result<std::uint16_t> probe_free_port() {
  start_winsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return fail(system_text(static_cast<DWORD>(WSAGetLastError())));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    DWORD err = static_cast<DWORD>(WSAGetLastError());
    closesocket(s);
    return fail(system_text(err));
  }
  closesocket(s);
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

Result<Done> fill_random(std::span<unsigned char> out) {
  // The system-preferred generator: the same source ProcessPrng draws from, reachable through
  // an import library that every toolchain has.
  NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0)
    return fail("the system's random source failed (status " + std::to_string(status) + ")");
  return Done{};
}

Result<Done> replace_file(const fs::path& path, const std::string& contents) {
  unsigned char suffix[8];
  if (auto r = fill_random(suffix); !r) return fail(r.error().message);
  std::wstring temp = path.native() + L".";
  for (unsigned char b : suffix)
    temp += L"0123456789abcdef"[b >> 4], temp += L"0123456789abcdef"[b & 15];
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_failure();
  auto give_up = [&] {
    DWORD err = GetLastError();
    CloseHandle(file.release());
    DeleteFileW(temp.c_str());
    return fail(system_text(err));
  };
  size_t written = 0;
  while (written < contents.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file.get(), contents.data() + written, chunk, &n, nullptr)) return give_up();
    written += n;
  }
  if (!FlushFileBuffers(file.get())) return give_up();
  CloseHandle(file.release());
  if (!MoveFileExW(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = GetLastError();
    DeleteFileW(temp.c_str());
    return fail(system_text(err));
  }
  return Done{};
}

Result<Done> open_in_file_manager(const std::string& target) {
  // A quote cannot occur in a Windows path; refusing it keeps the text one argument.
  if (target.find('"') != std::string::npos) return fail("Invalid path");
  // The file manager from the Windows folder, never one planted beside the program or in the
  // working folder.
  wchar_t windows_dir[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return last_failure();
  std::wstring explorer = std::wstring(windows_dir) + L"\\explorer.exe";
  std::wstring line;
  append_argument(line, explorer);
  // Explorer reads its own command line: the path goes quoted, always.
  line += L" \"" + path_from_text(target).make_preferred().native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(explorer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return last_failure();
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return Done{};
}

namespace {

HANDLE stop_requested = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  SetEvent(stop_requested);
  // For a closing console (or logoff, shutdown) the process ends when this returns: give the
  // waiting thread time to stop the backend first.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(5000);
  return TRUE;
}

}  // namespace

void prepare_stop_request() {
  if (stop_requested) return;
  stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() {
  prepare_stop_request();
  WaitForSingleObject(stop_requested, INFINITE);
}

LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LogFile::~LogFile() {
  if (handle_) CloseHandle(handle_);
}

Result<Done> LogFile::append(const std::string& text) const {
  size_t written = 0;
  while (written < text.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - written, 1u << 30));
    if (!WriteFile(handle_, text.data() + written, chunk, &n, nullptr)) return last_failure();
    written += n;
  }
  return Done{};
}

Result<LogFile> open_log_for_append(const fs::path& path) {
  // FILE_APPEND_DATA alone makes every write land at the end, also for the child's writes.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_failure();
  return LogFile(h);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::launch(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const LogFile& log) {
  std::wstring application = wide(program);
  std::wstring line;
  append_argument(line, application);
  for (const auto& arg : args) append_argument(line, wide(arg));

  auto job = kill_on_close_job();
  if (!job) return fail(job.error().message);

  // The child gets exactly these handles: its input from NUL and the log for both outputs,
  // inherited through an explicit list, so that handles other threads open meanwhile stay here.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));
  if (!input) return last_failure();
  HANDLE output_raw = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), log.handle_, GetCurrentProcess(), &output_raw, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return last_failure();
  }
  Handle output(output_raw);
  HANDLE inherited[] = {input.get(), output.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return last_failure();
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return last_failure();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = output.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // A bare name is searched for the way the system searches; a path is run as it is.
  const wchar_t* application_name = has_separator(program) ? application.c_str() : nullptr;
  // Suspended until it is in the job, so that nothing it starts can escape the job.
  if (!CreateProcessW(application_name, line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                          CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &startup.StartupInfo, &info)) {
    return last_failure();
  }
  Handle thread(info.hThread);
  std::unique_ptr<ChildProcess> child(
      new ChildProcess(info.hProcess, job->release(), info.dwProcessId));
  if (!AssignProcessToJobObject(child->job_, info.hProcess)) {
    Error failure = last_failure();
    child->terminate();
    return failure;
  }
  ResumeThread(thread.get());
  return child;
}

ChildProcess::~ChildProcess() {
  terminate();
  if (process_) CloseHandle(process_);
  if (job_) CloseHandle(job_);
}

std::optional<int> ChildProcess::exit_code() {
  if (reaped_) return code_;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
  reaped_ = true;
  code_ = static_cast<int>(code);
  return code_;
}

void ChildProcess::terminate() {
  if (reaped_) return;
  // Ending the job also ends whatever the backend started.
  TerminateJobObject(job_, 1);
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process_, &code);
  reaped_ = true;
  code_ = static_cast<int>(code);
}

}  // namespace ravlin::shell::platform
