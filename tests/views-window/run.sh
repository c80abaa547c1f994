#!/usr/bin/env bash
# The messages view inside the real desktop window: the program under Xvfb with openbox, driven
# through WebKit's WebDriver, against the backend it starts itself and the test broker.
# Exits non-zero when any check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ -z "${RAVLIN_KAFKA_CLI_CLASSPATH:-}" ]; then
  eval "$("$repo/test-broker/broker.sh" env test)"
fi
source "$here/../lib/desktop_session.sh"
# Room for the window at 1920x1080.
export RAVLIN_TEST_SCREEN=1920x1200
start_desktop_session views-window java
run_with_keyring "$here/driver.py"
