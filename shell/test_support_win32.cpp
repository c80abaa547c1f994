// The Windows half of the shell tests' support.
#include <windows.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "platform/platform.h"
#include "test_support.h"

namespace ravlin::shell::testing {

namespace {

std::wstring wide(const std::string& text) { return fs::path(text).native(); }

}  // namespace

bool process_alive(unsigned pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  // A process handle is signalled once the process has ended, so a zero wait that times out means
  // it still runs. Opening alone proves little, as an ended process can be opened while others
  // hold handles to it.
  bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

void kill_process(unsigned pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!process) return;
  TerminateProcess(process, 1);
  // TerminateProcess only starts the ending; the wait makes sure the process is gone on return.
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

void set_environment(const char* name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unset_environment(const char* name) { SetEnvironmentVariableW(wide(name).c_str(), nullptr); }

fs::path make_temp_dir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = fs::temp_directory_path() / ("ravlin-shell-" + std::to_string(random()));
    // False means the name is taken, so another number is tried; other failures throw.
    if (fs::create_directory(dir)) return dir;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::string missing_file_text() {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, n);
  LocalFree(buffer);
  // System messages end in a line break, which is cut here.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return fs::path(text).string();
}

Started start_and_read_line(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
    throw std::runtime_error("CreatePipe failed");
  // The pipe was made with both ends inheritable; the child should get only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + wide(program) + L"\"";
  for (const auto& arg : args) line += L" \"" + wide(arg) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  BOOL created = CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &info);
  // Closed before reading, or the pipe would never report its end when the child exits without a
  // line.
  CloseHandle(write_end);
  if (!created) {
    CloseHandle(read_end);
    throw std::runtime_error("CreateProcess failed");
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  Started started{info.dwProcessId, ""};
  char c;
  DWORD n = 0;
  // Reads byte by byte to stop right after the first line break, which stays in the result. A
  // child that ends early leaves what it wrote so far.
  while (ReadFile(read_end, &c, 1, &n, nullptr) && n == 1) {
    started.first_line += c;
    if (c == '\n') break;
  }
  CloseHandle(read_end);
  return started;
}

}  // namespace ravlin::shell::testing
