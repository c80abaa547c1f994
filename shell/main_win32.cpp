// The desktop program on Windows: shows the embedded page in a browser app window (see
// window_browser_win32.cpp), or with --serve serves it for any browser and prints the address.
// Either way the backend is stopped when the program ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_identity.h"
#include "serve.h"
#include "window.h"

using namespace ravlin::shell;

namespace {

constexpr const char* kUsage =
    "usage: ravlin [--serve [--port=N]]\n"
    "  --serve       serve the page on http://127.0.0.1:1420 for a browser instead of opening a window\n"
    "  --port=N      the browser-mode port (default 1420)\n";

// A windowed program has no console; started from one, it writes to that one.
void use_parent_console() {
  if (GetStdHandle(STD_OUTPUT_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  int port = kServePort;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else if (arg.starts_with("--port=")) {
      port = std::atoi(arg.c_str() + 7);
      if (port <= 0 || port > 65535) {
        use_parent_console();
        std::fprintf(stderr, "ravlin: invalid port %s\n%s", arg.c_str() + 7, kUsage);
        return 2;
      }
    } else if (arg == "--version") {
      use_parent_console();
      std::printf("%.*s %.*s\n", int(kProductName.size()), kProductName.data(), int(kVersion.size()), kVersion.data());
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      use_parent_console();
      std::printf("%s", kUsage);
      return 0;
    } else {
      use_parent_console();
      std::fprintf(stderr, "ravlin: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  auto commands = std::make_shared<CommandHandler>(std::make_shared<Supervisor>(), std::make_shared<Settings>());
  if (serve) {
    use_parent_console();
    return serve_in_browser_mode(kPageAssets, commands, port);
  }
  return run_window(kPageAssets, commands, {});
}
