#pragma once
// The desktop program's command line.
#include <string>
#include <vector>

#include "app_identity.h"
#include "result.h"

namespace ravlin::shell {

struct ProgramOptions {
  bool serve = false;
  int port = kServePort;    // browser mode only
  bool automation = false;  // lets WebKit's WebDriver drive the window
  bool devtools = false;    // the web view's inspector; off unless asked for
  bool show_version = false;
  bool show_help = false;
  // Windows installer only: end the programs running from this folder, then exit.
  std::string stop_programs_in;
};

extern const char* const kProgramUsage;

// Reads the arguments after the program name; the error names the argument to fix.
Result<ProgramOptions> parse_program_options(const std::vector<std::string>& args);

}  // namespace ravlin::shell
