// The POSIX (Linux) implementation of the operating-system layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace ravlin::shell::platform {

namespace {

std::string system_text(int err) { return std::strerror(err); }

std::optional<fs::path> absolute_env_dir(const char* name) {
  auto value = environment(name);
  // Relative values are invalid by the XDG rules and are ignored.
  if (value && !value->empty() && (*value)[0] == '/') return fs::path(*value);
  return std::nullopt;
}

// Yields nothing when HOME is unset, empty or relative, so no result depends on the working
// folder.
std::optional<fs::path> home_subdir(const char* relative) {
  auto home = absolute_env_dir("HOME");
  if (!home) return std::nullopt;
  return *home / relative;
}

std::optional<fs::path> special_dir(GUserDirectory which) {
  // GLib caches the user folders; reload so that an edited user-dirs.dirs is seen.
  g_reload_user_special_dirs_cache();
  const char* dir = g_get_user_special_dir(which);
  // GLib owns this string, so it is copied into the path and not freed here.
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

// Every backend is forked from this one thread, which lives until the process ends. The
// parent-death signal is tied to the thread that forked, not to the process: forking from a
// short-lived worker would kill the backend as soon as that worker finished.
class Spawner {
 public:
  static Spawner& instance() {
    // Never destroyed: its thread must outlive every other part of the process.
    static Spawner* spawner = new Spawner;
    return *spawner;
  }

  // Runs `job` on the spawner thread and returns when it has run.
  void run(const std::function<void()>& job) {
    // The queue holds pointers to the caller's job and to a flag on this stack. They stay valid
    // because this call cannot return before the loop has set the flag under the mutex.
    std::unique_lock lock(mutex_);
    bool done = false;
    queue_.push_back({&job, &done});
    // One condition variable serves both the loop and the waiting callers, so everyone is woken: a
    // single wake-up could reach another caller, whose flag is still false, and leave the loop
    // asleep.
    changed_.notify_all();
    changed_.wait(lock, [&] { return done; });
  }

 private:
  struct Item {
    const std::function<void()>* job;
    bool* done;
  };

  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  [[noreturn]] void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      Item item = queue_.front();
      queue_.pop_front();
      // Callers can queue more work while the job runs. A job must not call run itself: it would
      // wait for the very thread it occupies.
      lock.unlock();
      (*item.job)();
      lock.lock();
      *item.done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
};

// Follows the shell convention: a normal exit with 3 gives 3, and death by SIGKILL (9) gives 128 +
// 9 = 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(pid_t parent, char* const* argv, int stdin_fd, int log_fd,
                             int report_fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above took effect.
  if (getppid() != parent) _exit(127);
  // Makes the child's pid its group id as well, which terminate relies on when it signals the
  // negative pid.
  setpgid(0, 0);
  // The signal mask survives both fork and exec, so the stop signals blocked by
  // prepare_stop_request would otherwise stay blocked in the backend.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Exec resets caught signals by itself but leaves ignored ones ignored.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
  if (dup2(stdin_fd, 0) < 0 || dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0) {
    int err = errno;
    (void)!write(report_fd, &err, sizeof err);
    _exit(127);
  }
  // Descriptors are marked, not closed, so that report_fd can still carry an exec failure. A
  // successful exec then closes it, which launch reads as end of file. The loop does the same
  // where close_range refuses the call.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execvp(argv[0], argv);
  int err = errno;
  (void)!write(report_fd, &err, sizeof err);
  // Unlike exit, this runs no exit handlers and flushes no stdio buffers copied from the parent.
  _exit(127);
}

}  // namespace

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

// An unset variable gives nullopt, while one set to nothing gives an empty string.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> roaming_data_dir() {
  if (auto dir = absolute_env_dir("XDG_CONFIG_HOME")) return dir;
  return home_subdir(".config");
}

std::optional<fs::path> local_data_dir() {
  if (auto dir = absolute_env_dir("XDG_DATA_HOME")) return dir;
  return home_subdir(".local/share");
}

std::optional<fs::path> downloads_dir() { return special_dir(G_USER_DIRECTORY_DOWNLOAD); }
std::optional<fs::path> documents_dir() { return special_dir(G_USER_DIRECTORY_DOCUMENTS); }

std::optional<fs::path> program_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// Linux file names are plain bytes. Invalid UTF-8 is replaced by U+FFFD, so the text is for
// display and may not lead back to the same file.
std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

bool is_valid_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

Result<fs::path> canonical_path(const std::string& text) {
  // Every component must exist for this to succeed. With a null buffer, realpath allocates the
  // result, hence the free below.
  char* resolved = realpath(text.c_str(), nullptr);
  if (!resolved) return fail(system_text(errno));
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

void claim_port_exclusively(std::uintptr_t socket) {
  // SO_REUSEADDR only lets a port that is still in TIME_WAIT be taken again.
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Nothing holds
// the port after the close, so a later bind to it can still fail.
Result<std::uint16_t> probe_free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(system_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(fd);
    return fail(system_text(err));
  }
  close(fd);
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

Result<Done> fill_random(std::span<unsigned char> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // May return fewer bytes than asked for, so the loop goes on from where it stopped. An empty
    // span succeeds without a call.
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return Done{};
}

// Writes a sibling temporary file and renames it over the target, so readers see either the old
// contents or the complete new ones. Being in the same folder keeps the rename within one file
// system.
Result<Done> replace_file(const fs::path& path, const std::string& contents) {
  std::string temp = path.native() + ".XXXXXX";
  // Replaces the X's inside temp itself, so temp holds the real name from here on. The file is
  // created with mode 0600, which the target takes over with the rename.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  // The error comes in by value because close and unlink may overwrite errno.
  auto give_up = [&](int err) {
    close(fd);
    unlink(temp.c_str());
    return fail(system_text(err));
  };
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    written += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (fsync(fd) != 0) return give_up(errno);
  // Linux releases the descriptor even when close fails, so give_up, which would close it again,
  // is not used here.
  if (close(fd) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return fail(system_text(err));
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return fail(system_text(err));
  }
  return Done{};
}

Result<Done> open_in_file_manager(const std::string& target) {
  // No shell is involved, so spaces or quotes in the target stay within one argument.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks through an intermediate child, so nothing is
  // left to reap and the file manager is not tied to the shell.
  gboolean started =
      g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string text = error ? error->message : "cannot start the file manager";
    g_clear_error(&error);
    return fail(text);
  }
  return Done{};
}

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// Must run before other threads start: they inherit the mask, whereas a thread already running
// would keep its own. A signal that arrives before wait_for_stop_request stays pending and ends
// that wait at once.
void prepare_stop_request() {
  // Blocked in every thread, so that only sigwait takes them.
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_request() {
  sigset_t set = stop_signals();
  int signal_number = 0;
  sigwait(&set, &signal_number);
}

// The source is left with -1, so only one destructor closes the descriptor.
LogFile::LogFile(LogFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LogFile::~LogFile() {
  if (fd_ >= 0) close(fd_);
}

Result<Done> LogFile::append(const std::string& text) const {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd_, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    written += static_cast<size_t>(n);
  }
  return Done{};
}

Result<LogFile> open_log_for_append(const fs::path& path) {
  // With O_APPEND each write goes to the current end, so the shell and the backend do not
  // overwrite each other's output. The mode matters only when the file is created.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_text(errno));
  return LogFile(fd);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::launch(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const LogFile& log) {
  // Built before the fork, since the child must not allocate. Pointers are taken only once words
  // is complete, because its growth could move the strings.
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (stdin_fd < 0) return fail(system_text(errno));
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close(stdin_fd);
    return fail(system_text(err));
  }

  pid_t parent = getpid();
  pid_t pid = -1;
  int fork_error = 0;
  Spawner::instance().run([&] {
    pid = fork();
    if (pid == 0) exec_child(parent, argv.data(), stdin_fd, log.fd_, report[1]);
    // errno belongs to the spawner thread, so it has to be copied out here.
    if (pid < 0) fork_error = errno;
  });
  close(stdin_fd);
  // While this write end stayed open, the read below would never see end of file.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return fail(system_text(fork_error));
  }

  int exec_error = 0;
  ssize_t n;
  do {
    // Blocks until the child execs or ends. A successful exec gives 0 bytes; a failed one delivers
    // its errno, such as ENOENT for a missing program.
    n = read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid));
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    // The child is already exiting; this reaps it, so no zombie remains.
    child->terminate();
    return fail(system_text(exec_error));
  }
  return child;
}

ChildProcess::~ChildProcess() { terminate(); }

std::optional<int> ChildProcess::exit_code() {
  // A pid can be reaped only once, so the code is kept for later calls.
  if (reaped_) return code_;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return std::nullopt;
  reaped_ = true;
  code_ = exit_code_of(status);
  return code_;
}

void ChildProcess::terminate() {
  // After reaping, the kernel may give the pid to an unrelated process, so it must not be
  // signalled again.
  if (reaped_) return;
  // The backend leads its own process group; killing the group also ends what it started.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  // If the wait itself fails, the status is unknown and 1 stands in for it.
  code_ = r == pid_ ? exit_code_of(status) : 1;
}

}  // namespace ravlin::shell::platform
