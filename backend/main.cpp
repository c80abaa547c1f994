// ravlin-backend: the Kafka service behind the page, on a loopback port, for one token.
#include <cstdio>

#include "api_server.h"
#include "command_line.h"
#include "memory_return.h"
#include "platform/platform.h"
#include "ravlin_version.h"

// Startup runs in a fixed order: process-wide settings, options, bind, then the announcement, so
// the listening line appears only once the bind has succeeded. Rejected options exit with 2, a
// failed bind with 1.
int main(int argc, char** argv) {
  ravlin::configure_allocator();
  ravlin::platform::ignore_broken_pipes();
  auto options = ravlin::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "ravlin-backend: %s\n", options.error().message.c_str());
    return 2;
  }
  if (options->show_version) {
    // The length is passed, as an int for `%.*s`, so printing needs no terminating null.
    std::printf("ravlin-backend %.*s\n", int(ravlin::kVersion.size()), ravlin::kVersion.data());
    return 0;
  }
  ravlin::ApiServer server(options->token, options->page_port,
                           ravlin::Millis(options->trend_interval_ms));
  auto bound = server.bind(options->address, options->port);
  if (!bound) {
    std::fprintf(stderr, "ravlin-backend: %s\n", bound.error().message.c_str());
    return 1;
  }
  std::printf("ravlin-backend listening on http://%s:%d\n", options->address.c_str(),
              options->port);
  // A piped stdout is usually block-buffered, so without this a reader could wait for the line
  // while serve() runs.
  std::fflush(stdout);
  server.serve();
  return 0;
}
