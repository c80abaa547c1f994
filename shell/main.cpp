// The desktop program: opens the window on the embedded page, or, with --serve or without a
// display, serves the page to a browser. Either way the backend is started only at the page's
// request (in browser mode, at once) and stopped when the program ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_identity.h"
#include "program_options.h"
#include "serve.h"
#include "window.h"

using namespace ravlin::shell;

int main(int argc, char** argv) {
  auto options = parse_program_options(std::vector<std::string>(argv + 1, argv + argc));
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
  if (!options->stop_programs_in.empty()) {
    std::fprintf(stderr, "ravlin: --stop-programs-in is the Windows installer's\n");
    return 2;
  }
  bool serve = options->serve;
  WindowOptions window_options;
  window_options.automation = options->automation;
  window_options.devtools = options->devtools;
  int port = options->port;

  auto commands = std::make_shared<CommandHandler>(std::make_shared<Supervisor>(),
                                                   std::make_shared<Settings>());
  if (!serve && !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "ravlin: no display available; serving the page for a browser instead\n");
    serve = true;
  }
  if (serve) return serve_in_browser_mode(kPageAssets, commands, port);
  g_set_prgname("ravlin");
  g_set_application_name("Ravlin");
  return run_window(kPageAssets, commands, window_options);
}
