#include "supervisor.h"

#include <httplib.h>

#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "app_identity.h"
#include "platform/platform.h"

namespace ravlin::shell {

namespace {

constexpr auto kHealthInterval = std::chrono::milliseconds(250);
constexpr int kHealthRequestSeconds = 2;

std::string base_url_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string exit_message(int code) {
  return "backend exited early with code " + std::to_string(code);
}

struct HealthOutcome {
  bool ready = false;
  std::optional<std::string> exit_message;
};

HealthOutcome wait_until_healthy(platform::ChildProcess& child, std::uint16_t port,
                                 const std::string& token, const std::function<bool()>& cancelled) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(kHealthRequestSeconds, 0);
  client.set_read_timeout(kHealthRequestSeconds, 0);
  client.set_write_timeout(kHealthRequestSeconds, 0);
  const httplib::Headers headers{{"Authorization", "Bearer " + token}};
  for (int attempt = 0; attempt < kHealthAttempts && !cancelled(); ++attempt) {
    if (auto code = child.exit_code()) return {false, exit_message(*code)};
    auto answer = client.Get("/api/health", headers);
    if (answer && answer->status >= 200 && answer->status <= 299) return {true, std::nullopt};
    std::this_thread::sleep_for(kHealthInterval);
  }
  return {};
}

// One line of the shell's own in backend.log before each run, so that runs can be told apart.
// It names the program and the port, never the token.
std::string run_header(const std::string& program, const std::string& package, std::uint16_t port) {
  std::time_t now = std::time(nullptr);
  std::tm local = platform::local_time(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  return std::string("\n[ravlin ") + stamp + "] starting " + program +
         (program == package ? "" : " -jar " + package) + " on 127.0.0.1:" + std::to_string(port) +
         "\n";
}

// Keeps the log bounded: a log that has reached the limit becomes backend.log.1 (replacing the
// one before) and the run starts a new one. Failing to rotate is no reason to refuse a start.
void rotate_log_if_full(const fs::path& log) {
  std::error_code ec;
  auto size = fs::file_size(log, ec);
  if (ec || size < kLogRotateBytes) return;
  fs::path older = log;
  older += ".1";
  fs::rename(log, older, ec);
}

}  // namespace

Result<std::string> new_token() {
  std::array<unsigned char, 32> bytes{};
  if (auto filled = platform::fill_random(bytes); !filled) return fail(filled.error().message);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

struct Supervisor::Record {
  std::unique_ptr<platform::ChildProcess> child;
  std::string token;
  std::string jar_path;
  std::optional<std::string> java_path;
  std::uint16_t port = 0;
  bool ready = false;
};

nlohmann::ordered_json to_json(const BackendStatus& s) {
  auto opt = [](const auto& value) -> nlohmann::ordered_json {
    if (value) return *value;
    return nullptr;
  };
  nlohmann::ordered_json j;
  j["running"] = s.running;
  j["ready"] = s.ready;
  j["pid"] = opt(s.pid);
  j["port"] = opt(s.port);
  j["base_url"] = opt(s.base_url);
  j["jar_path"] = opt(s.jar_path);
  j["jar_exists"] = s.jar_exists;
  j["java_path"] = opt(s.java_path);
  j["token"] = opt(s.token);
  j["message"] = s.message;
  return j;
}

Supervisor::Supervisor(PlacesSource places) : places_(std::move(places)) {}

Supervisor::~Supervisor() { stop_backend(); }

void Supervisor::serve_page_on(int port) { page_port_.store(port); }

void Supervisor::stop_backend() {
  std::lock_guard lock(mutex_);
  stop_locked();
}

void Supervisor::stop_locked() {
  // A start in flight sees this and ends its backend instead of recording it.
  ++stops_;
  if (slot_) {
    slot_->child->terminate();
    slot_.reset();
  }
}

BackendStatus Supervisor::stop() {
  stop_backend();
  return idle_status("backend stopped");
}

BackendStatus Supervisor::idle_status(std::string message) const {
  Places places = places_();
  BackendStatus status;
  status.message = std::move(message);
  auto package = resolve_package(places, std::nullopt);
  bool native = false;
  if (package && *package) {
    status.jar_path = platform::path_text((*package)->path);
    status.jar_exists = true;
    native = !(*package)->is_jar();
  }
  if (!native) {
    if (auto java = resolve_java(places)) status.java_path = *java;
  }
  return status;
}

BackendStatus Supervisor::status() {
  std::lock_guard lock(mutex_);
  if (!slot_) return idle_status("backend not running");
  BackendStatus status;
  status.running = !slot_->child->exit_code().has_value();
  status.ready = slot_->ready && status.running;
  status.message = status.running ? (slot_->ready ? "connected" : "starting") : "stopped";
  status.pid = slot_->child->pid();
  status.port = slot_->port;
  status.base_url = base_url_for(slot_->port);
  status.jar_path = slot_->jar_path;
  status.jar_exists = true;
  status.java_path = slot_->java_path;
  status.token = slot_->token;
  return status;
}

Result<BackendStatus> Supervisor::start(const StartOptions& options) {
  // Refused before anything is stopped: read up to a NUL, the path would name another program.
  for (const auto* given : {&options.jar_path, &options.java_path})
    if (*given && (*given)->find('\0') != std::string::npos)
      return coded(fail("Invalid path"), "invalid_path");
  std::uint64_t stops_at_start;
  {
    // Stopping and taking the count at once: of two overlapping starts, the later one wins.
    std::lock_guard lock(mutex_);
    stop_locked();
    stops_at_start = stops_;
  }
  auto stopped_since_start = [&] {
    std::lock_guard lock(mutex_);
    return stops_ != stops_at_start;
  };
  Places places = places_();

  auto found = resolve_package(places, options.jar_path);
  if (!found) return found.error();
  if (!*found) {
    BackendStatus missing;
    missing.message = "backend jar not found";
    return missing;
  }
  const Package package = **found;

  std::optional<std::string> java;
  if (package.is_jar()) {
    if (!is_blank(options.java_path)) {
      java = *options.java_path;
    } else {
      auto resolved = resolve_java(places);
      if (!resolved) return resolved.error();
      java = *resolved;
    }
  }

  auto probed = platform::probe_free_port();
  if (!probed) return fail(probed.error().message);
  const std::uint16_t port = options.port.value_or(*probed);

  auto token = new_token();
  if (!token) return fail(token.error().message);

  if (!places.config_dir) return places.config_dir.error();
  std::error_code ec;
  fs::create_directories(*places.config_dir, ec);
  if (ec) return fail(ec.message());
  const std::string package_text = platform::path_text(package.path);
  // A package named without a folder is the file in the working directory, not a PATH search.
  const std::string package_arg =
      package.path.has_parent_path() ? package.path.string() : "./" + package.path.string();
  const std::string program = java ? *java : package_arg;
  std::vector<std::string> args;
  if (java) {
    args.push_back("-jar");
    args.push_back(package_arg);
  }
  args.push_back("--server.port=" + std::to_string(port));
  args.push_back("--server.address=127.0.0.1");
  args.push_back("--app.auth.token=" + *token);
  // Only when needed, so that a backend from before the argument still starts for the default.
  if (const int page_port = page_port_.load(); page_port != 0 && page_port != kServePort)
    args.push_back("--app.page.port=" + std::to_string(page_port));

  // The log is open only for the launch: the child keeps its own descriptors.
  auto child = [&]() -> Result<std::unique_ptr<platform::ChildProcess>> {
    rotate_log_if_full(*places.config_dir / "backend.log");
    auto log = platform::open_log_for_append(*places.config_dir / "backend.log");
    if (!log) return fail(log.error().message);
    // A failed header line is no reason to refuse the start; the backend's own output matters more.
    (void)log->append(run_header(java ? *java : package_text, package_text, port));
    auto launched = platform::ChildProcess::launch(program, args, *log);
    if (!launched) return fail("failed to launch backend: " + launched.error().message);
    return launched;
  }();
  if (!child) return fail(child.error().message);

  HealthOutcome health = wait_until_healthy(**child, port, *token, stopped_since_start);

  BackendStatus answer;
  answer.running = !(*child)->exit_code().has_value();
  answer.ready = health.ready;
  answer.pid = (*child)->pid();
  answer.port = port;
  answer.base_url = base_url_for(port);
  answer.jar_path = package_text;
  answer.jar_exists = true;
  answer.java_path = java;
  answer.token = *token;
  answer.message = health.ready
                       ? "connected"
                       : health.exit_message.value_or("backend started but not ready in time");

  auto record = std::make_unique<Record>();
  record->child = std::move(*child);
  record->token = *token;
  record->jar_path = package_text;
  record->java_path = java;
  record->port = port;
  record->ready = health.ready;
  {
    std::lock_guard lock(mutex_);
    if (stops_ == stops_at_start) {
      slot_ = std::move(record);
      return answer;
    }
  }
  // A stop (or a later start, which stops first) arrived while this start waited: the stop
  // wins, and this backend ends without ever being recorded.
  record->child->terminate();
  answer.running = false;
  answer.ready = false;
  answer.port.reset();
  answer.base_url.reset();
  answer.token.reset();
  answer.message = "backend stopped";
  return answer;
}

}  // namespace ravlin::shell
