// The desktop program on Windows: shows the embedded page in a browser app window (see
// window_browser_win32.cpp), or with --serve serves it for any browser and prints the address.
// Either way the backend is stopped when the program ends.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_identity.h"
#include "program_options.h"
#include "serve.h"
#include "stop_programs_win32.h"
#include "window.h"

using namespace ravlin::shell;

namespace {

// A windowed program has no console; started from one, it writes to that one.
void use_parent_console() {
  if (GetStdHandle(STD_OUTPUT_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_program_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options || options->show_help || options->show_version || options->serve)
    use_parent_console();
  if (!options) {
    std::fprintf(stderr, "ravlin: %s\n%s", options.error().message.c_str(), kProgramUsage);
    return 2;
  }
  if (options->show_help) {
    std::printf("%s", kProgramUsage);
    return 0;
  }
  if (options->show_version) {
    std::printf("%.*s %.*s\n", int(kProductName.size()), kProductName.data(), int(kVersion.size()),
                kVersion.data());
    return 0;
  }
  if (!options->stop_programs_in.empty())
    return stop_programs_in(options->stop_programs_in) == 0 ? 0 : 1;
  auto commands = std::make_shared<CommandHandler>(std::make_shared<Supervisor>(),
                                                   std::make_shared<Settings>());
  if (options->serve) return serve_in_browser_mode(kPageAssets, commands, options->port);
  // The browser window has no automation or inspector switch of its own.
  WindowOptions window_options;
  window_options.port = options->port;
  return run_window(kPageAssets, commands, window_options);
}
