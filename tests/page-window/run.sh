#!/usr/bin/env bash
# The page inside the real desktop window, driven through WebKit's WebDriver: a SASL profile is
# created and tested, the program restarts, and the profile and its password come back from
# local storage and the Secret Service. Exits non-zero when any check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${RAVLIN_BUILD:-$repo/build}
work=$(mktemp -d /tmp/ravlin-page-window.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for tool in Xvfb openbox WebKitWebDriver dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "page-window: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$build/ravlin" ] || { echo "page-window: $build/ravlin is not built" >&2; exit 1; }
: "${RAVLIN_KAFKA_SASL_PLAINTEXT:?start the test broker first (kafka/broker.sh start test)}"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# A private home: the program's local storage, settings and backend log are the test's own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
# The WebDriver client of the window suite is shared; it reads these two.
export RAVLIN_TEST_WORK="$work" RAVLIN_TEST_BUILD="$build"

dbus-run-session -- bash -c '
  set -euo pipefail
  printf "keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  python3 "$1"
' _ "$here/page_window.py"
