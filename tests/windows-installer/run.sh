#!/usr/bin/env bash
# The Windows installer under wine, as a user meets it: a silent install for the current user
# (files, Start menu entry, the entry in the list of installed programs, the installed
# ravlin.exe runs), an upgrade over an older version while that one is running (it is ended,
# replaced in place, and the settings stay), and a silent uninstall that removes the program
# and keeps the settings. Needs scripts/build-windows.sh to have run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/tests/lib/wine.sh"
version=$(head -n1 "$here/VERSION")
installer="$windows_dir/Ravlin-$version-setup.exe"
[ -f "$installer" ] || die "$installer is missing: run scripts/build-windows.sh"
start_wine_server

user_dir="$WINEPREFIX/drive_c/users/${USER:-root}"
install_dir="$user_dir/AppData/Local/Programs/Ravlin"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ravlin.lnk"
config="$user_dir/AppData/Roaming/ravlin"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ravlin'
work="$windows_dir/installer-test"
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

failed=0
check() { if eval "$2"; then echo "  ok   $1"; else echo "  FAIL $1"; failed=1; fi; }
registry_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {print $3}'; }
# A NSIS uninstaller copies itself away and returns at once; its work is done when the folder is.
wait_until_gone() { for _ in $(seq 1 120); do [ -e "$1" ] || return 0; sleep 0.5; done; return 1; }

# A machine without Ravlin, with settings from an earlier use.
rm -rf "$install_dir" "$shortcut" "$config" "$work"
wine reg delete "$key" /f >/dev/null 2>&1 || true
mkdir -p "$config" "$work"
printf '{"output_root": "C:\\\\exports"}\n' >"$config/settings.json"
cp "$config/settings.json" "$work/settings.expected"

echo "fresh install"
wine "$installer" /S && code=0 || code=$?
check "the silent install succeeds (exit $code)" '[ "$code" = 0 ]'
check "ravlin.exe and its backend are installed for the user" \
  '[ -f "$install_dir/ravlin.exe" ] && [ -f "$install_dir/backend/ravlin-backend.exe" ] && [ -f "$install_dir/uninstall.exe" ]'
check "the Start menu has an entry" '[ -f "$shortcut" ]'
check "the installed programs list names version $version" '[ "$(registry_value DisplayVersion)" = "$version" ]'
check "and the publisher and size" '[ -n "$(registry_value Publisher)" ] && [ $(( $(registry_value EstimatedSize) )) -gt 1000 ]'
# A failed install leaves no program: the checks after it then fail one by one, they do not end the run.
out=$(wine "$install_dir/ravlin.exe" --version 2>/dev/null | tr -d '\r' || true)
check "the installed ravlin.exe --version prints the version ($out)" '[ "$out" = "Ravlin $version" ]'

echo "upgrade over an older version that is running"
makensis -V1 -DVERSION=0.0.1 -DSOURCE_DIR="$windows_dir/package/Ravlin-$version-windows-x64" \
  -DICON="$windows_dir/windows/ravlin.ico" -DOUT_FILE="$work/Ravlin-0.0.1-setup.exe" \
  "$here/windows/installer.nsi" >/dev/null
wine "$work/Ravlin-0.0.1-setup.exe" /S
check "the older version is installed" '[ "$(registry_value DisplayVersion)" = 0.0.1 ]'
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
wine "$install_dir/ravlin.exe" --serve --port="$port" >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 1 240); do grep -q "http://127.0.0.1:$port/" "$work/serve.log" 2>/dev/null && break; sleep 0.5; done
check "the older version runs from the installation folder" 'grep -q "http://127.0.0.1:$port/" "$work/serve.log"'
wine "$installer" /S && code=0 || code=$?
check "the upgrade succeeds while it runs (exit $code)" '[ "$code" = 0 ]'
ended=no
for _ in $(seq 1 40); do kill -0 "$server" 2>/dev/null || { ended=yes; break; }; sleep 0.5; done
check "the running Ravlin was ended first" '[ "$ended" = yes ]'
server=""
check "the page's port is free again" '! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null'
check "the list now names version $version" '[ "$(registry_value DisplayVersion)" = "$version" ]'
check "the program was replaced in place" 'cmp -s "$install_dir/ravlin.exe" "$windows_dir/ravlin.exe"'
check "the settings are kept" 'cmp -s "$config/settings.json" "$work/settings.expected"'

echo "uninstall"
wine "$install_dir/uninstall.exe" /S
check "the silent uninstall removes the program" 'wait_until_gone "$install_dir"'
check "and the Start menu entry" '[ ! -e "$shortcut" ]'
check "and the entry in the installed programs list" '[ -z "$(registry_value DisplayVersion)" ]'
check "the settings are kept" 'cmp -s "$config/settings.json" "$work/settings.expected"'
exit $failed
