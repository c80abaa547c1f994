/*
 * Carries out the commands for the backend, the output folder and opening a path. All but
 * backend_start run on the calling thread and answer before handle returns. backend_start gets a
 * thread of its own, kept in start_tasks_ until it is joined by a later start or by shutdown.
 * tasks_mutex_ guards that list and closing_, which once set refuses new starts and drops the
 * answers of those still running.
 */
#include "commands.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "args.h"
#include "shell_error.h"

namespace ravlin::shell {

namespace {

Json optional_json(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

// Passes an error through and encodes a value. Callers name T themselves, because it cannot be
// deduced from a lambda through std::function.
template <class T>
Answer to_answer(const Result<T>& result, const std::function<Json(const T&)>& encode) {
  if (!result) return result.error();
  return encode(*result);
}

Answer null_answer(const Result<Done>& result) {
  if (!result) return result.error();
  return Json(nullptr);
}

}  // namespace

Error command_not_found(const std::string& name) {
  return coded(fail("Command " + name + " not found"), "command_not_found", on_command(name));
}

CommandHandler::CommandHandler(std::shared_ptr<Supervisor> supervisor,
                               std::shared_ptr<Settings> settings)
    : supervisor_(std::move(supervisor)), settings_(std::move(settings)) {}

// The threads use this object, and destroying a thread that was not joined ends the program. After
// an earlier shutdown the list is empty, so nothing is joined twice.
CommandHandler::~CommandHandler() { shutdown(); }

void CommandHandler::shutdown() {
  std::vector<StartTask> tasks;
  {
    // The tasks are moved out so that the joins happen without the lock. Each task takes this lock
    // before it ends, so joining while holding it would wait forever.
    std::lock_guard lock(tasks_mutex_);
    closing_ = true;
    tasks.swap(start_tasks_);
  }
  // Ends a start that waits for its health check, so the joins below are short.
  supervisor_->stop_backend();
  for (auto& task : tasks) task.thread.join();
}

// Returns false only for a name it does not know, and then has not answered, so the caller can try
// elsewhere.
bool CommandHandler::handle(const std::string& name, const Json& args, Responder respond) {
  if (name == "backend_start") {
    // The whole start, decoding included, runs off the calling thread: the health wait may take
    // up to about 90 seconds. shutdown() waits for the task.
    auto reply = std::make_shared<Responder>(std::move(respond));
    // Held until the new task is in the list, so shutdown cannot run between the check of closing_
    // and the insertion and miss a thread.
    std::lock_guard tasks(tasks_mutex_);
    if (closing_) {
      (*reply)(coded(fail("the program is closing"), "program_closing"));
      return true;
    }
    // Tasks that have answered are joined here rather than piling up until shutdown.
    std::erase_if(start_tasks_, [](StartTask& task) {
      // A task sets done while holding the lock. Seeing it set under the same lock means the task
      // no longer needs the lock, so this join cannot block on it.
      if (!*task.done) return false;
      task.thread.join();
      return true;
    });
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      // Name and arguments are copied because the caller's references may be gone before the
      // thread reads them. The responder is shared, so the catch below can still answer if no
      // thread could be created.
      std::thread thread([this, name, args, reply, done] {
        Answer answer = [&]() -> Answer {
          ArgDecoder decoder(name, args);
          if (auto bad = decoder.not_an_object("jarPath")) return *bad;
          auto jar = decoder.optional_text("jarPath");
          if (!jar) return jar.error();
          auto java = decoder.optional_text("javaPath");
          if (!java) return java.error();
          auto port = decoder.optional_port("port");
          if (!port) return port.error();
          // An exception that left the thread's function would end the whole program, so it
          // becomes an error answer.
          try {
            auto status = supervisor_->start({*jar, *java, *port});
            if (!status)
              return named(status.error(), "backend_start_failed",
                           for_reason(status.error().message));
            return to_json(*status);
          } catch (const std::exception& e) {
            return coded(fail(std::string("the backend start task failed: ") + e.what()),
                         "backend_start_failed", for_reason(e.what()));
          }
        }();
        // Answering under the lock means that once shutdown has set closing_, no start can answer
        // any more.
        std::lock_guard lock(tasks_mutex_);
        if (!closing_) (*reply)(std::move(answer));
        *done = true;
      });
      start_tasks_.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error& e) {
      (*reply)(coded(fail(std::string("the backend start task could not be started: ") + e.what()),
                     "backend_start_failed", for_reason(e.what())));
    }
    return true;
  }

  ArgDecoder decoder(name, args);
  if (name == "backend_stop") {
    respond(Json(to_json(supervisor_->stop())));
  } else if (name == "backend_status") {
    respond(Json(to_json(supervisor_->status())));
  } else if (name == "get_output_root") {
    respond(to_answer<std::optional<std::string>>(settings_->output_root(), optional_json));
  } else if (name == "get_default_output_root") {
    respond(to_answer<std::string>(settings_->default_output_root(),
                                   [](const std::string& s) { return Json(s); }));
  } else if (name == "set_output_root") {
    // The comma answers with the error and then returns true, as the command was recognised.
    if (auto bad = decoder.not_an_object("outputDir")) return respond(*bad), true;
    auto dir = decoder.optional_text("outputDir");
    // A missing folder is not an error here: it is passed on as an empty optional.
    // check_output_root below requires one.
    respond(dir ? null_answer(settings_->set_output_root(*dir)) : Answer(dir.error()));
  } else if (name == "check_output_root") {
    if (auto bad = decoder.not_an_object("outputDir")) return respond(*bad), true;
    auto dir = decoder.required_text("outputDir");
    respond(dir ? to_answer<std::string>(settings_->check_output_root(*dir),
                                         [](const std::string& s) { return Json(s); })
                : Answer(dir.error()));
  } else if (name == "open_path") {
    if (auto bad = decoder.not_an_object("path")) return respond(*bad), true;
    auto path = decoder.required_text("path");
    respond(path ? null_answer(settings_->open_path(*path)) : Answer(path.error()));
  } else {
    return false;
  }
  return true;
}

}  // namespace ravlin::shell
