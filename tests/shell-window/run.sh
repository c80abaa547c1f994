#!/usr/bin/env bash
# The desktop program for real: the window under Xvfb with openbox, driven through WebKit's
# WebDriver, secrets in gnome-keyring on a private D-Bus session, and the browser mode checked
# with Chromium. Exits non-zero when any check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/desktop_session.sh"
start_desktop_session shell-window secret-tool chromium import xdotool
export RAVLIN_TEST_SCREENSHOT="$build/shell-window-screenshot.png"
run_with_keyring "$here/driver.py"
