#pragma once
// The desktop window: one frameless GTK window holding a WebKitGTK view of the embedded page,
// the bridge between page and shell, and the exit that stops the backend.
#include <memory>

#include "app_identity.h"
#include "assets.h"
#include "commands.h"

namespace ravlin::shell {

struct WindowOptions {
  // Lets WebKit's WebDriver drive the window (the view is then controlled by automation).
  bool automation = false;
  // Allows the web inspector, which can read everything the page holds (token, passwords).
  bool devtools = false;
  // Where the page is served when the window shows it from a local server (Windows).
  int port = kServePort;
};

// Runs the window until it closes, then stops the backend. Returns the process exit code; a
// window that cannot be created is reported on standard error before anything is shown.
// REQUIRES: gtk_init has succeeded on this thread.
int run_window(const AssetTable& assets, std::shared_ptr<CommandHandler> commands,
               const WindowOptions& options);

}  // namespace ravlin::shell
