#!/usr/bin/env bash
# The second start of the run command, as a user meets it after closing Ravlin: with nothing
# changed, `scripts/run.sh` until it prints the page's address and the page answers, beside what
# the same start cost before (set-up, the page's build and the whole C++ build, with nothing
# changed) and beside the program alone (the floor). Browser mode on a port of its own, so that
# no display is needed and no other page server is disturbed. Prints a table row per start.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
started_demo=""
"$here/test-broker/broker.sh" running demo || started_demo=yes
trap '[ -z "$started_demo" ] || "$here/test-broker/broker.sh" stop demo' EXIT

now() { date +%s.%N; }
# Seconds from now until `command...` prints the address on $port and the page answers there;
# the command is ended afterwards.
until_page_answers() {
  local log start pid
  log=$(mktemp)
  start=$(now)
  env -u DISPLAY -u WAYLAND_DISPLAY setsid "$@" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 6000); do
    if grep -q "http://127.0.0.1:$port/#" "$log" &&
      [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" = 200 ]; then
      break
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; die "the start ended before the page answered"; }
    sleep 0.05
  done
  local elapsed
  elapsed=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  kill -INT -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
  printf '%.1f' "$elapsed"
}

# The first start builds what is missing and starts the demo broker; it is not measured.
until_page_answers "$here/scripts/run.sh" --serve --port="$port" >/dev/null
second=$(until_page_answers "$here/scripts/run.sh" --serve --port="$port")
before=$(until_page_answers bash -c "'$here/scripts/setup.sh' && (cd '$here/ui' && npm run --silent build) &&
  cmake --build '$build_dir' && exec '$build_dir/ravlin' --serve --port=$port")
alone=$(until_page_answers "$build_dir/ravlin" --serve --port="$port")

printf '\n| %-58s | %9s |\n' "second start, nothing changed (until the page answers)" "seconds"
printf '|%s|%s|\n' "$(printf -- '-%.0s' {1..60})" "$(printf -- '-%.0s' {1..11})"
printf '| %-58s | %9s |\n' "scripts/run.sh, demo broker still running" "$second" \
  "set-up, page build and whole C++ build, then ravlin (before)" "$before" \
  "build/ravlin --serve alone (the floor)" "$alone"
