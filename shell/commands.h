#pragma once
// The command handler of the seven shell commands. It knows nothing of the window toolkit: it
// takes a command name and a JSON argument object and answers once through a callback, so the
// window's bridge, the browser mode and the tests drive it alike.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "result.h"
#include "settings.h"
#include "supervisor.h"

namespace ravlin::shell {

using Json = nlohmann::ordered_json;
// A command's answer: its JSON result, or the failure the page receives (see shell_error.h).
using Answer = Result<Json>;
// Called exactly once per handled call. backend_start answers from a worker thread; every
// other command answers on the calling thread before handle() returns.
using Responder = std::function<void(Answer)>;

inline constexpr const char* kCommandNames[] = {
    "backend_start",   "backend_stop",    "backend_status",
    "get_output_root", "set_output_root", "get_default_output_root",
    "open_path",
};

// "Command <name> not found", the answer to a name that no handler takes.
Error command_not_found(const std::string& name);

class CommandHandler {
 public:
  CommandHandler(std::shared_ptr<Supervisor> supervisor, std::shared_ptr<Settings> settings);
  // Calls shutdown().
  ~CommandHandler();
  CommandHandler(const CommandHandler&) = delete;
  CommandHandler& operator=(const CommandHandler&) = delete;

  // Returns false, without calling `respond`, when `name` is not one of the seven commands.
  // `args` is the call's argument object; null counts as an empty object.
  bool handle(const std::string& name, const Json& args, Responder respond);

  Supervisor& supervisor() { return *supervisor_; }

  // Stops the backend, ends any start in flight and waits for its task; answers not yet given
  // are dropped, since whoever would receive them is going away. Later starts are refused.
  // Call it before the program's window or server goes.
  void shutdown();

 private:
  std::shared_ptr<Supervisor> supervisor_;
  std::shared_ptr<Settings> settings_;
  struct StartTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasks_mutex_;  // guards the two below
  bool closing_ = false;
  std::vector<StartTask> start_tasks_;
};

}  // namespace ravlin::shell
