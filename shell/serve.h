#pragma once
// Browser mode: the embedded page over HTTP on 127.0.0.1 with the window's headers, and the
// backend started through the supervisor. The page finds the backend in the address's fragment.
#include <memory>

#include "assets.h"
#include "commands.h"

namespace ravlin::shell {

// Serves until SIGINT or SIGTERM, then stops the backend. Returns the process exit code.
int serve_in_browser_mode(const AssetTable& assets, std::shared_ptr<CommandHandler> commands, int port);

}  // namespace ravlin::shell
