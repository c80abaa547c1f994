#!/usr/bin/env bash
# ravlin.exe --serve under wine, driven by Chromium on Linux against the test broker: a SASL
# profile's password goes to the Windows Credential Manager through the shell's command route
# and comes back after a restart; the overview and a message query work. Needs
# scripts/build-windows.sh to have run and the test broker's environment.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/tests/lib/wine.sh"
[ -f "$windows_dir/ravlin.exe" ] || die "$windows_dir/ravlin.exe is missing: run scripts/build-windows.sh"
if [ -z "${RAVLIN_KAFKA_CLI_CLASSPATH:-}" ]; then
  eval "$("$here/test-broker/broker.sh" env test)"
fi
start_wine_server
export RAVLIN_WINDOWS_DIR="$windows_dir"
node "$here/tests/windows-browser/browser.e2e.mjs"
