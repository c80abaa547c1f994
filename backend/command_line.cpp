/*
 * Turns the launch arguments into LaunchOptions, or into a bad_request that says which argument is
 * wrong. One pass matches each argument against the known prefixes and stops at the first bad one;
 * a repeated option overwrites the earlier value. The port's presence and the token's form are
 * checked after the pass, so arguments may come in any order.
 */
#include "command_line.h"

#include <cstdlib>

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace ravlin {
namespace {

// Uppercase digits are refused, and so is the empty default, which is how a token that was not
// given is caught.
bool is_token(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A whole number from 1 to 65535, or nothing.
std::optional<int> port_number(std::string_view text) {
  int port = 0;
  // The end check refuses trailing text: "8080x" stops at the x. "70000" parses and fails the
  // range instead.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return std::nullopt;
  return port;
}

}  // namespace

Result<LaunchOptions> parse_command_line(const std::vector<std::string>& args) {
  LaunchOptions options;
  bool have_port = false;
  // Beside other arguments --version is refused as unknown.
  if (args.size() == 1 && args[0] == "--version") {
    options.show_version = true;
    return options;
  }
  for (const auto& arg : args) {
    // Null means another option; an empty value gives a pointer to the terminator, so
    // "--server.port=" still reaches its own error.
    auto value_of = [&](const char* prefix) -> const char* {
      return arg.starts_with(prefix) ? arg.c_str() + std::string_view(prefix).size() : nullptr;
    };
    if (const char* v = value_of("--server.port=")) {
      auto port = port_number(v);
      if (!port)
        return bad_request("--server.port must be a port number from 1 to 65535, not '" +
                           std::string(v) + "'");
      options.port = *port;
      have_port = true;
    } else if (const char* v = value_of("--app.page.port=")) {
      auto port = port_number(v);
      if (!port)
        return bad_request("--app.page.port must be a port number from 1 to 65535, not '" +
                           std::string(v) + "'");
      options.page_port = *port;
    } else if (const char* v = value_of("--app.trends.interval-ms=")) {
      char* rest = nullptr;
      long ms = std::strtol(v, &rest, 10);
      // strtol clamps an overflowing number to the limits of long, which the range then refuses.
      if (*v == '\0' || *rest != '\0' || ms < 100 || ms > 3'600'000)
        return bad_request(
            "--app.trends.interval-ms must be milliseconds from 100 to 3600000, not '" +
            std::string(v) + "'");
      options.trend_interval_ms = int(ms);
    } else if (const char* v = value_of("--server.address=")) {
      options.address = v;
      if (!platform::is_loopback_address(options.address))
        return bad_request("--server.address must be a loopback address such as 127.0.0.1, not '" +
                           options.address + "'");
    } else if (const char* v = value_of("--app.auth.token=")) {
      options.token = v;
    } else {
      // Only the part before '=' is echoed, so a token under a misspelled name stays out of the
      // message.
      return bad_request("unknown argument '" + arg.substr(0, arg.find('=')) +
                         "'; expected --server.port=, --server.address=, --app.auth.token=, "
                         "--app.page.port= and --app.trends.interval-ms=");
    }
  }
  if (!have_port) return bad_request("--server.port=<port> is required");
  // The token itself is never echoed: it is a secret even when malformed.
  if (!is_token(options.token))
    return bad_request("--app.auth.token must be 64 lowercase hexadecimal characters");
  return options;
}

}  // namespace ravlin
