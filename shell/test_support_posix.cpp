// The POSIX half of the shell tests' support.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "test_support.h"

namespace ravlin::shell::testing {

// Reads Linux's /proc entry, so a process that is gone has no file to read. A child that ended but
// was not waited for still has one, with state Z.
bool process_alive(unsigned pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the parenthesised command name.
  auto close = line.rfind(')');
  // The last parenthesis counts, since the name may hold some itself: in "12 (a) b) S 1" the state
  // S stands two places after it.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

void kill_process(unsigned pid) {
  kill(static_cast<pid_t>(pid), SIGKILL);
  // Reaps a child of ours; for any other process it fails at once and the result is ignored.
  waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

void set_environment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void unset_environment(const char* name) { unsetenv(name); }

fs::path make_temp_dir() {
  // mkdtemp replaces the six X in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "ravlin-shell-XXXXXX").native();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string missing_file_text() { return std::strerror(ENOENT); }

Started start_and_read_line(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With this copy left open, the read below would not end when the child exits silently.
  close(out[1]);
  Started started{static_cast<unsigned>(pid), ""};
  FILE* reader = fdopen(out[0], "r");
  char line[256];
  if (std::fgets(line, sizeof line, reader)) started.first_line = line;
  std::fclose(reader);
  return started;
}

}  // namespace ravlin::shell::testing
