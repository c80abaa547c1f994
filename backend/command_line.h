#pragma once
// The backend's launch contract: --server.port=<port> --server.address=<loopback address>
// --app.auth.token=<64 lowercase hex>; or --version alone.
#include <string>
#include <vector>

#include "result.h"

namespace ravlin {

struct LaunchOptions {
  int port = 0;
  std::string address = "127.0.0.1";
  std::string token;
  bool show_version = false;
};

Result<LaunchOptions> parse_command_line(const std::vector<std::string>& args);

}  // namespace ravlin
