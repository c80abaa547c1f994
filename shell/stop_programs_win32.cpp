/*
 * Takes one snapshot of the system's processes, compares each image path with the folder as
 * normalised text, and terminates each match and waits for it before moving on.
 */
#include "stop_programs_win32.h"

#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>

namespace ravlin::shell {

namespace {

// The path in one spelling for comparison: absolute, with backslashes, lower case, ending in a
// separator when it names a folder.
std::wstring comparable(std::wstring path, bool folder) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  if (n > 0 && n < std::size(full)) path.assign(full, n);
  for (auto& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
  // The separator ends the prefix at a folder boundary: c:\ravlin becomes c:\ravlin\, which
  // c:\ravlin2\a.exe does not start with.
  if (folder && !path.empty() && path.back() != L'\\') path += L'\\';
  return path;
}

std::wstring image_path(HANDLE process) {
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  if (!QueryFullProcessImageNameW(process, 0, path, &size)) return {};
  return std::wstring(path, size);
}

}  // namespace

int stop_programs_in(const std::string& folder) {
  const std::wstring prefix = comparable(std::filesystem::path(folder).native(), true);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // Nothing was examined, so the answer must not be the zero that means nothing is left.
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  int left = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                    entry.th32ProcessID);
    if (!process) continue;
    const std::wstring path = image_path(process);
    if (!path.empty() && comparable(path, false).starts_with(prefix)) {
      // TerminateProcess only begins the end, and the program's file stays in use until the
      // process is gone. The wait needs the SYNCHRONIZE right asked for above.
      if (!TerminateProcess(process, 1) || WaitForSingleObject(process, 5000) != WAIT_OBJECT_0)
        ++left;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return left;
}

}  // namespace ravlin::shell
