#!/usr/bin/env bash
# The desktop program for real: the window under Xvfb with openbox, driven through WebKit's
# WebDriver, secrets in gnome-keyring on a private D-Bus session, and the browser mode checked
# with Chromium. Exits non-zero when any check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${RAVLIN_BUILD:-$(cd "$here/../.." && pwd)/build}
work=$(mktemp -d /tmp/ravlin-shell-window.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for tool in Xvfb openbox WebKitWebDriver dbus-run-session gnome-keyring-daemon secret-tool chromium import xdotool; do
  command -v "$tool" >/dev/null || { echo "shell-window: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$build/ravlin" ] || { echo "shell-window: $build/ravlin is not built" >&2; exit 1; }

# A display of our own (Xvfb picks a free number) with a window manager for maximize and drag.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# A private home, so the program's settings, log and local storage are the test's own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
export RAVLIN_TEST_WORK="$work" RAVLIN_TEST_BUILD="$build"
export RAVLIN_TEST_SCREENSHOT="$build/shell-window-screenshot.png"

dbus-run-session -- bash -c '
  set -euo pipefail
  printf "keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  python3 "$1"
' _ "$here/driver.py"
