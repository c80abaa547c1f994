#include "backend_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace ravlin::testing {
namespace {

Answer to_answer(const httplib::Result& r) {
  Answer a;
  if (!r) return a;
  a.status = r->status;
  a.headers = r->headers;
  a.text = r->body;
  a.body = nlohmann::json::parse(r->body, nullptr, /*allow_exceptions=*/false);
  if (a.body.is_discarded()) a.body = nullptr;
  return a;
}

// The build's backend, or the program that RAVLIN_BACKEND_UNDER_TEST names (a launcher that runs
// another build of it, such as the Windows one under wine, with the same arguments).
std::string backend_binary() {
  const char* other = std::getenv("RAVLIN_BACKEND_UNDER_TEST");
  return other && *other ? other : RAVLIN_BACKEND_BINARY;
}

std::string backend_drive() {
  const char* drive = std::getenv("RAVLIN_BACKEND_DRIVE");
  return drive ? drive : "";
}

pid_t spawn(const std::vector<std::string>& args, int stderr_fd) {
  const std::string binary = backend_binary();
  pid_t pid = fork();
  if (pid == 0) {
    if (stderr_fd >= 0) dup2(stderr_fd, STDERR_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

httplib::Client client_for(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(70, 0);
  c.set_connection_timeout(2, 0);
  return c;
}

}  // namespace

std::string random_token() {
  std::random_device rd;
  std::string t;
  for (int i = 0; i < 64; ++i) t += "0123456789abcdef"[rd() % 16];
  return t;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

BackendProcess::BackendProcess() : BackendProcess(std::vector<std::string>()) {}

BackendProcess::BackendProcess(const std::vector<std::string>& extra_args)
    : token_(random_token()), port_(free_port()) {
  std::vector<std::string> args = {"--server.port=" + std::to_string(port_),
                                   "--server.address=127.0.0.1", "--app.auth.token=" + token_};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = spawn(args, -1);
  // A backend under an emulator on a busy machine may take many seconds to start, so the wait
  // ends when it answers or exits; the limit only stops a start that hangs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (get("/api/health", auth()).status == 200) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      std::fprintf(stderr, "the backend ended before it answered (wait status %d)\n", status);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "the backend did not answer its health check within two minutes\n");
  std::abort();
}

BackendProcess::~BackendProcess() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

Answer BackendProcess::post(const std::string& path, const nlohmann::json& body) const {
  return post_raw(path, body.dump(), auth());
}

Answer BackendProcess::post_raw(const std::string& path, const std::string& body,
                                const httplib::Headers& headers) const {
  auto c = client_for(port_);
  return to_answer(c.Post(path.c_str(), headers, body, "application/json"));
}

Answer BackendProcess::get(const std::string& path, const httplib::Headers& headers) const {
  auto c = client_for(port_);
  return to_answer(c.Get(path.c_str(), headers));
}

Answer BackendProcess::options(const std::string& path, const httplib::Headers& headers) const {
  auto c = client_for(port_);
  return to_answer(c.Options(path.c_str(), headers));
}

Exit run_backend_briefly(const std::vector<std::string>& args, int wait_ms) {
  char path[] = "/tmp/ravlin-backend-stderr-XXXXXX";
  int fd = mkstemp(path);
  pid_t pid = spawn(args, fd);
  Exit exit;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exit.code == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) exit.stderr_text.append(buffer, size_t(n));
  close(fd);
  unlink(path);
  return exit;
}

std::string path_for_backend(const std::filesystem::path& local) {
  std::string drive = backend_drive();
  if (drive.empty() || !local.is_absolute()) return local.string();
  std::string path = drive + local.string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::filesystem::path path_from_backend(const std::string& answered) {
  std::string drive = backend_drive();
  if (drive.empty() || answered.size() < drive.size() ||
      strncasecmp(answered.c_str(), drive.c_str(), drive.size()) != 0)
    return answered;
  std::string path = answered.substr(drive.size());
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace ravlin::testing
