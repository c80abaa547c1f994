#pragma once
// Browser mode: the embedded page over HTTP on 127.0.0.1 with the window's headers, and the
// backend started through the supervisor. The page finds the backend in the address's fragment.
#include <memory>

#include "assets.h"
#include "bridge.h"

namespace ravlin::shell {

// Serves until the user stops it (Ctrl+C), then stops the backend. Returns the process exit code.
// The platform's credential store (the Secret Service, the Credential Manager) for a page
// outside the window: it answers calls from any thread.
std::shared_ptr<SecretStore> browser_mode_secret_store();

int serve_in_browser_mode(const AssetTable& assets, std::shared_ptr<CommandHandler> commands,
                          int port);

}  // namespace ravlin::shell
