# The desktop the window suites run in; sourced by their run.sh.
#
#   start_desktop_session NAME TOOL...   checks the tools and the built program, then starts a
#       display of its own (Xvfb picks a free number) with openbox for maximize and drag, and
#       a private home, so the program's settings, log and local storage are the suite's own.
#       Sets `work` and `build`; everything it started is stopped when the suite exits.
#   run_with_keyring SCRIPT              runs python3 SCRIPT in a private D-Bus session with an
#       unlocked gnome-keyring, for the program's Secret Service calls. The script imports the
#       shared WebDriver client (webdriver_client.py) from this folder.

start_desktop_session() {
  local name=$1
  shift
  build=${RAVLIN_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
  local tool
  for tool in Xvfb openbox WebKitWebDriver dbus-run-session gnome-keyring-daemon "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
  done
  [ -x "$build/ravlin" ] || { echo "$name: $build/ravlin is not built" >&2; exit 1; }

  work=$(mktemp -d "/tmp/ravlin-$name.XXXXXX")
  desktop_pids=()
  trap stop_desktop_session EXIT

  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  desktop_pids+=($!)
  exec 3>&-
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox >"$work/openbox.log" 2>&1 &
  desktop_pids+=($!)

  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  mkdir -p "$HOME"
  # The WebDriver clients read these two.
  export RAVLIN_TEST_WORK="$work" RAVLIN_TEST_BUILD="$build"
}

stop_desktop_session() {
  local pid
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

run_with_keyring() {
  PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)${PYTHONPATH:+:$PYTHONPATH}" \
    dbus-run-session -- bash -c '
    set -euo pipefail
    printf "keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    python3 "$1"
  ' _ "$1"
}
