#!/usr/bin/env bash
# ravlin.exe started as a user starts it (no arguments) under wine, with a stand-in for Edge
# where Edge installs itself: the page is served, the backend started, the browser app window
# opened on the page's address with a profile of Ravlin's own, and when that browser process
# ends the backend is stopped and the program exits. Needs scripts/build-windows.sh to have run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/tests/lib/wine.sh"
[ -f "$windows_dir/ravlin.exe" ] || die "$windows_dir/ravlin.exe is missing: run scripts/build-windows.sh"
start_wine_server

edge_dir="$WINEPREFIX/drive_c/Program Files (x86)/Microsoft/Edge/Application"
config="$WINEPREFIX/drive_c/users/${USER:-root}/AppData/Roaming/ravlin"
trap 'rm -rf "$edge_dir"; wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$edge_dir"
cp "$windows_dir/browser_stub.exe" "$edge_dir/msedge.exe"
rm -rf "$config"

# The page's port is shared with the other browser suites.
for _ in $(seq 600); do
  if ! (exec 3<>/dev/tcp/127.0.0.1/1420) 2>/dev/null; then break; fi
  sleep 1
done

failed=0
check() { if eval "$2"; then echo "  ok   $1"; else echo "  FAIL $1"; failed=1; fi; }
started=$(date +%s)
timeout 120 wine "$windows_dir/ravlin.exe" >"$windows_dir/window-run.log" 2>&1 && code=0 || code=$?
check "ravlin.exe ends by itself once the browser window has closed (exit $code)" '[ "$code" = 0 ]'
# Without the carriage returns of the Windows program's text output.
log="$windows_dir/window-browser.log"
tr -d '\r' <"$config/browser.log" >"$log"
check "Edge is started as an app window on the page, with the backend and the shell token in the fragment" \
  'grep -Eq "^browser stub: --app=http://127\.0\.0\.1:1420/#backend=http%3A%2F%2F127\.0\.0\.1%3A[0-9]+&token=[0-9a-f]{64}&shell=[0-9a-f]{64}$" "$log"'
check "with a profile of Ravlin's own under local application data" \
  'grep -Eq "^browser stub: --user-data-dir=.*AppData.Local.com\.ravlin\.desktop.EdgeProfile$" "$log"'
port=$(grep -Eo 'backend=http%3A%2F%2F127\.0\.0\.1%3A[0-9]+' "$log" | grep -Eo '[0-9]+$' | head -n1)
check "the backend it started is stopped with it" '[ -n "$port" ] && ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null'
check "the backend's run is in backend.log" 'grep -q "starting" "$config/backend.log"'
echo "windows-window: $(( $(date +%s) - started )) s"
exit $failed
