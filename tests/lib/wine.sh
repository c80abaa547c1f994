# Runs the Windows build under wine for the Windows suites. Sourced after `here` is set.
# Gives the suite a wine prefix of its own inside the build folder (made once, claiming
# Windows 10, with the crash debugger off so a crash fails the test instead of waiting for a
# click) and a wine server that stays up between programs, so that each start costs little.
source "$here/scripts/lib.sh"
windows_dir="$build_dir/windows"
export WINEPREFIX="$windows_dir/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No desktop integration: nothing of the suites should reach the user's menus or file types.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

prepare_wine_prefix() {
  [ -f "$WINEPREFIX/.ravlin-ready" ] && return 0
  step "making a wine prefix in $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wine winecfg -v win10 >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.ravlin-ready"
}

start_wine_server() {
  prepare_wine_prefix
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
}
