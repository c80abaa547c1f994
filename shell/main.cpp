// The desktop program: opens the window on the embedded page, or, with --serve or without a
// display, serves the page to a browser. Either way the backend is started only at the page's
// request (in browser mode, at once) and stopped when the program ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_identity.h"
#include "serve.h"
#include "window.h"

using namespace ravlin::shell;

namespace {

constexpr const char* kUsage =
    "usage: ravlin [--serve [--port=N]] [--automation]\n"
    "  --serve       serve the page on http://127.0.0.1:1420 for a browser instead of opening a window\n"
    "                (taken automatically when no display is available)\n"
    "  --port=N      the browser-mode port (default 1420)\n"
    "  --automation  let WebKit's WebDriver drive the window\n";

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  WindowOptions window_options;
  int port = kServePort;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--automation") {
      window_options.automation = true;
    } else if (arg.starts_with("--port=")) {
      port = std::atoi(arg.c_str() + 7);
      if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "ravlin: invalid port %s\n%s", arg.c_str() + 7, kUsage);
        return 2;
      }
    } else if (arg == "--version") {
      std::printf("%.*s %.*s\n", int(kProductName.size()), kProductName.data(), int(kVersion.size()), kVersion.data());
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    } else {
      std::fprintf(stderr, "ravlin: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }

  auto commands = std::make_shared<CommandHandler>(std::make_shared<Supervisor>(), std::make_shared<Settings>());
  if (!serve && !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "ravlin: no display available; serving the page for a browser instead\n");
    serve = true;
  }
  if (serve) return serve_in_browser_mode(kPageAssets, commands, port);
  g_set_prgname("ravlin");
  g_set_application_name("Ravlin");
  return run_window(kPageAssets, commands, window_options);
}
