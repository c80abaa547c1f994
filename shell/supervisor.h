#pragma once
// The backend supervisor: finds the backend package (and Java for a jar), launches it on a
// loopback port with a fresh token, waits for its health check, records the running process,
// reports its state and stops it. The backend can never outlive the shell process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "discovery.h"
#include "result.h"

namespace ravlin::shell {

namespace platform {
class ChildProcess;
}

// What the page is told about the backend. Serialised with the members in this order, absent
// values as null.
struct BackendStatus {
  bool running = false;
  bool ready = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  std::optional<std::string> base_url;
  std::optional<std::string> jar_path;
  bool jar_exists = false;
  std::optional<std::string> java_path;
  std::optional<std::string> token;
  std::string message;
};

nlohmann::ordered_json to_json(const BackendStatus& status);

struct StartOptions {
  std::optional<std::string> jar_path;   // blank counts as absent
  std::optional<std::string> java_path;  // blank counts as absent; used only for a jar
  std::optional<std::uint16_t> port;     // replaces the probed free port, unchecked
};

// 32 bytes of the system's random source as 64 lowercase hexadecimal digits: the backend's
// access token, and the browser-mode page's token for the shell's commands.
Result<std::string> new_token();

// backend.log is rotated at a start once it has reached this size; one older file is kept.
inline constexpr std::uintmax_t kLogRotateBytes = 10 * 1024 * 1024;

// Health wait: one GET /api/health every 250 ms, at most 40 attempts, 2 s per request.
inline constexpr int kHealthAttempts = 40;

class Supervisor {
 public:
  using PlacesSource = std::function<Places()>;

  explicit Supervisor(PlacesSource places = places_from_system);
  // Stops a recorded backend.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // backend_start. Blocks for the whole start, up to about 90 seconds: call it off the UI
  // thread. Stops any recorded backend first, so a start that fails leaves none running. The
  // lock is held only to stop the previous backend and to record the new one. A stop that
  // arrives meanwhile ends the start soon after: its backend is terminated, never recorded,
  // and the answer says "backend stopped" (with the ended process's pid).
  Result<BackendStatus> start(const StartOptions& options);
  // backend_stop: stop_backend, then the idle status "backend stopped". Never fails.
  BackendStatus stop();
  // backend_status: the recorded process's state, or the idle status. Never contacts the
  // backend. Never fails.
  BackendStatus status();
  // Empties the slot and terminates the recorded process (waiting for it), if any, and ends any
  // start in flight.
  void stop_backend();
  // Where the page is served for a browser, so that backends started from now on let that
  // page's origin read their answers. The default port needs no word: every backend admits it.
  void serve_page_on(int port);

 private:
  struct Record;

  BackendStatus idle_status(std::string message) const;
  // REQUIRES: mutex_ held.
  void stop_locked();

  PlacesSource places_;
  std::mutex mutex_;  // guards slot_ and stops_
  std::unique_ptr<Record> slot_;
  std::uint64_t stops_ = 0;
  std::atomic<int> page_port_{
      0};  // 0: the page is not served for a browser  // counts stop_backend calls, so a start can tell it was overtaken
};

}  // namespace ravlin::shell
