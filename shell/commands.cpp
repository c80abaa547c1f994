#include "commands.h"

#include <cmath>
#include <thread>

namespace ravlin::shell {

namespace {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean ") + (value.get<bool>() ? "true" : "false");
    case Json::value_t::string: return "text " + value.dump();
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "number " + value.dump();
  }
}

// Decodes one argument of one command; errors carry the full "invalid args …" text.
class Args {
 public:
  Args(const std::string& command, const Json& args) : command_(command), args_(args) {}

  Result<std::optional<std::string>> optional_text(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return invalid(key, "expected text or null, found " + describe(*value));
    return std::optional<std::string>(value->get<std::string>());
  }

  Result<std::string> required_text(const char* key) const {
    const Json* value = find(key);
    if (!value) return invalid(key, "command " + command_ + " missing required key " + key);
    if (!value->is_string()) return invalid(key, "expected text, found " + describe(*value));
    return value->get<std::string>();
  }

  Result<std::optional<std::uint16_t>> optional_port(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::uint16_t>();
    const char* expected = "expected an integer from 0 to 65535 or null, found ";
    if (value->is_number_unsigned() || value->is_number_integer()) {
      if (value->is_number_integer() && value->get<std::int64_t>() < 0) {
        return invalid(key, expected + describe(*value));
      }
      if (value->get<std::uint64_t>() > 65535) return invalid(key, expected + describe(*value));
      return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value->get<std::uint64_t>()));
    }
    return invalid(key, expected + describe(*value));
  }

  // The reason when the call's arguments are not an object at all.
  std::optional<Failure> not_an_object(const char* first_key) const {
    if (args_.is_null() || args_.is_object()) return std::nullopt;
    return invalid(first_key, "expected an argument object, found " + describe(args_));
  }

 private:
  const Json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  Failure invalid(const char* key, const std::string& reason) const {
    return fail(std::string("invalid args `") + key + "` for command `" + command_ + "`: " + reason);
  }

  const std::string& command_;
  const Json& args_;
};

Json optional_json(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

template <class T>
Answer to_answer(const Result<T>& result, const std::function<Json(const T&)>& encode) {
  if (!result) return fail(result.error());
  return encode(*result);
}

Answer null_answer(const Result<Done>& result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

CommandHandler::CommandHandler(std::shared_ptr<Supervisor> supervisor, std::shared_ptr<Settings> settings)
    : supervisor_(std::move(supervisor)), settings_(std::move(settings)) {}

bool CommandHandler::handle(const std::string& name, const Json& args, Responder respond) {
  if (name == "backend_start") {
    // The whole start, decoding included, runs off the calling thread: the health wait may take
    // up to about 90 seconds. The task keeps the supervisor alive until it answers.
    std::thread([supervisor = supervisor_, name, args, respond = std::move(respond)] {
      Answer answer = [&]() -> Answer {
        Args decoder(name, args);
        if (auto bad = decoder.not_an_object("jarPath")) return *bad;
        auto jar = decoder.optional_text("jarPath");
        if (!jar) return fail(jar.error());
        auto java = decoder.optional_text("javaPath");
        if (!java) return fail(java.error());
        auto port = decoder.optional_port("port");
        if (!port) return fail(port.error());
        try {
          auto status = supervisor->start({*jar, *java, *port});
          if (!status) return fail(status.error());
          return to_json(*status);
        } catch (const std::exception& e) {
          return fail(std::string("the backend start task failed: ") + e.what());
        }
      }();
      respond(std::move(answer));
    }).detach();
    return true;
  }

  Args decoder(name, args);
  if (name == "backend_stop") {
    respond(Json(to_json(supervisor_->stop())));
  } else if (name == "backend_status") {
    respond(Json(to_json(supervisor_->status())));
  } else if (name == "get_output_root") {
    respond(to_answer<std::optional<std::string>>(settings_->output_root(), optional_json));
  } else if (name == "get_default_output_root") {
    respond(to_answer<std::string>(settings_->default_output_root(), [](const std::string& s) { return Json(s); }));
  } else if (name == "set_output_root") {
    if (auto bad = decoder.not_an_object("outputDir")) return respond(*bad), true;
    auto dir = decoder.optional_text("outputDir");
    respond(dir ? null_answer(settings_->set_output_root(*dir)) : Answer(fail(dir.error())));
  } else if (name == "open_path") {
    if (auto bad = decoder.not_an_object("path")) return respond(*bad), true;
    auto path = decoder.required_text("path");
    respond(path ? null_answer(settings_->open_path(*path)) : Answer(fail(path.error())));
  } else {
    return false;
  }
  return true;
}

}  // namespace ravlin::shell
