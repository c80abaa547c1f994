// The Windows implementation of the backend's operating-system calls.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace ravlin::platform {

// Windows has no SIGPIPE: a write to a closed socket fails with an error code.
void ignore_broken_pipes() {}

std::string system_error_text(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

void claim_port_exclusively(std::uintptr_t socket) {
  // On Windows SO_REUSEADDR would let another process bind the same port and take over our
  // connections; SO_EXCLUSIVEADDRUSE refuses every other socket instead.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

namespace {

std::string windows_error_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text ? text : L"", n);
  if (text) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
    wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  return path_to_utf8(std::filesystem::path(wide));
}

}  // namespace

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::tm local_time(std::time_t seconds) {
  std::tm out{};
  localtime_s(&out, &seconds);
  return out;
}

std::filesystem::path path_from_utf8(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return std::filesystem::path(wide);
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

std::optional<std::filesystem::path> existing_folder(const std::filesystem::path& path) {
  // Opening the folder itself (backup semantics) and asking for its final path resolves
  // junctions and symbolic links the way the system will when files are made inside it.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  std::wstring final_path(MAX_PATH, L'\0');
  bool folder =
      GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  DWORD n = folder ? GetFinalPathNameByHandleW(h, final_path.data(),
                                               static_cast<DWORD>(final_path.size()), 0)
                   : 0;
  if (n >= final_path.size()) {
    final_path.resize(n);
    n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
  }
  CloseHandle(h);
  if (!folder || n == 0 || n >= final_path.size()) return std::nullopt;
  final_path.resize(n);
  // "\\?\C:\..." and "\\?\UNC\server\..." back to the forms users know.
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    final_path = L"\\\\" + final_path.substr(8);
  else if (final_path.rfind(L"\\\\?\\", 0) == 0)
    final_path = final_path.substr(4);
  return std::filesystem::path(final_path);
}

std::FILE* create_new_file(const std::filesystem::path& path, std::string& error) {
  // CREATE_NEW fails on any existing name, links included.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = windows_error_text(GetLastError());
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    error = system_error_text(errno);
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    error = system_error_text(errno);
    _close(fd);
  }
  return file;
}

bool flush_to_disk(std::FILE* file, std::string& error) {
  if (std::fflush(file) != 0) {
    error = system_error_text(errno);
    return false;
  }
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) {
    error = windows_error_text(GetLastError());
    return false;
  }
  return true;
}

RenameResult rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to, std::string& error) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return RenameResult::Done;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return RenameResult::NameTaken;
  error = windows_error_text(code);
  return RenameResult::Failed;
}

// The system's heap needs no settings; it gives large blocks back when they are freed.
void configure_allocator() {}

void return_free_memory() { _heapmin(); }

}  // namespace ravlin::platform
