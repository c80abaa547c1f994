#pragma once
// The shell's failures as the page receives them, alike in the window and over the HTTP route:
// the English sentence under "error", a stable "code" the page says in the user's language, and
// the values that sentence names. The codes are a contract with the page (bridge_contract.md).
#include <nlohmann/json.hpp>
#include <string>

#include "result.h"

namespace ravlin::shell {

ErrorValues on_command(std::string command, std::string argument = {});
ErrorValues on_path(std::string path, std::string reason = {});
ErrorValues for_reason(std::string reason);

// `error` named by `code` and `values`, unless a lower layer has named it already.
Error named(Error error, std::string code, ErrorValues values = {});

// {"error": sentence, "code": code, and each value that is not empty}. A failure nobody named
// gets the code "shell_failed", which the page shows by its sentence alone.
nlohmann::ordered_json error_body(const Error& error);

}  // namespace ravlin::shell
