/*
 * Builds the details that go with an error and turns the finished error into the JSON body. Each
 * detail left empty is omitted from the body, and an error without a code is reported as
 * shell_failed.
 */
#include "shell_error.h"

namespace ravlin::shell {

ErrorValues on_command(std::string command, std::string argument) {
  ErrorValues v;
  v.command = std::move(command);
  v.argument = std::move(argument);
  return v;
}

ErrorValues on_path(std::string path, std::string reason) {
  ErrorValues v;
  v.path = std::move(path);
  v.reason = std::move(reason);
  return v;
}

ErrorValues for_reason(std::string reason) {
  ErrorValues v;
  v.reason = std::move(reason);
  return v;
}

// The first code wins: an error that already has one comes back whole, and the code and values
// offered here are dropped.
Error named(Error error, std::string code, ErrorValues values) {
  if (!error.code.empty()) return error;
  return coded(std::move(error), std::move(code), std::move(values));
}

nlohmann::ordered_json error_body(const Error& error) {
  nlohmann::ordered_json body = {{"error", error.message},
                                 {"code", error.code.empty() ? "shell_failed" : error.code}};
  const ErrorValues& v = error.values;
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string&>{"command", v.command},
        {"argument", v.argument},
        {"path", v.path},
        {"reason", v.reason}}) {
    if (!value.empty()) body[name] = value;
  }
  return body;
}

}  // namespace ravlin::shell
