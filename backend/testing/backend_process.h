#pragma once
// Test support: the real backend binary run as a child process on a free port, and an HTTP
// client that speaks to it with its token.
#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ravlin::testing {

struct Answer {
  int status = 0;
  nlohmann::json body;  // null when the body is not JSON
  std::string text;     // the body as sent, for checks of member order
  httplib::Headers headers;
};

class BackendProcess {
 public:
  // Starts the binary and waits until /api/health answers; aborts the test run on failure.
  BackendProcess();
  // The same with `extra_args` after the port, address and token.
  explicit BackendProcess(const std::vector<std::string>& extra_args);
  ~BackendProcess();

  const std::string& token() const { return token_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  Answer post(const std::string& path, const nlohmann::json& body) const;
  Answer post_raw(const std::string& path, const std::string& body,
                  const httplib::Headers& headers) const;
  Answer get(const std::string& path, const httplib::Headers& headers) const;
  Answer options(const std::string& path, const httplib::Headers& headers) const;
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token_}}; }

 private:
  std::string token_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs the backend binary with `args` and returns its exit code and standard error.
struct Exit {
  int code = -1;
  std::string stderr_text;
};
Exit run_backend_briefly(const std::vector<std::string>& args, int wait_ms);

// A path of this machine as the backend under test names it, and back. The Windows backend
// under wine reaches this machine's files through the drive RAVLIN_BACKEND_DRIVE names ("Z:").
std::string path_for_backend(const std::filesystem::path& local);
std::filesystem::path path_from_backend(const std::string& answered);

std::string random_token();
int free_port();

}  // namespace ravlin::testing
