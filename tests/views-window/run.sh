#!/usr/bin/env bash
# The messages view inside the real desktop window: the program under Xvfb with openbox, driven
# through WebKit's WebDriver, against the backend it starts itself and the test broker.
# Exits non-zero when any check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${RAVLIN_BUILD:-$repo/build}
if [ -z "${RAVLIN_KAFKA_CLI_CLASSPATH:-}" ]; then
  eval "$("$repo/kafka/broker.sh" env test)"
fi
work=$(mktemp -d /tmp/ravlin-views-window.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for tool in Xvfb openbox WebKitWebDriver dbus-run-session gnome-keyring-daemon java; do
  command -v "$tool" >/dev/null || { echo "views-window: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$build/ravlin" ] || { echo "views-window: $build/ravlin is not built" >&2; exit 1; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# A private home: the program's settings, log and local storage belong to this run.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
export RAVLIN_TEST_WORK="$work" RAVLIN_TEST_BUILD="$build"

dbus-run-session -- bash -c '
  set -euo pipefail
  printf "keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  python3 "$1"
' _ "$here/driver.py"
