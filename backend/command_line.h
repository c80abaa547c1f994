#pragma once
// The backend's launch contract: --server.port=<port> --server.address=<loopback address>
// --app.auth.token=<64 lowercase hex> [--app.page.port=<port>]; or --version alone. The page
// port names where the shell serves the page for a browser when that is not the default.
// --app.trends.interval-ms=<ms> samples followed consumer groups at another interval than 5 s
// (tests and the benchmark run it faster).
#include <string>
#include <vector>

#include "access.h"
#include "result.h"

namespace ravlin {

struct LaunchOptions {
  int port = 0;
  std::string address = "127.0.0.1";
  std::string token;
  int page_port = kDefaultPagePort;
  int trend_interval_ms = 5000;
  bool show_version = false;
};

Result<LaunchOptions> parse_command_line(const std::vector<std::string>& args);

}  // namespace ravlin
