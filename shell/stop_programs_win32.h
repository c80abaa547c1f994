#pragma once
// The installer's way to replace a Ravlin that is running: before an upgrade or an uninstall
// it ends the programs started from the installation folder, and only those, so that their
// files can be replaced. Ending ravlin.exe ends its backend too (its job object), and the
// backend is ended by path as well, for one left by a crash.
#include <string>

namespace ravlin::shell {

// Terminates every process whose executable lies in `folder` or below, except this one, and
// waits up to five seconds for each to end. Returns how many could not be ended.
int stop_programs_in(const std::string& folder);

}  // namespace ravlin::shell
