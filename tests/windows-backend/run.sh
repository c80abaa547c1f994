#!/usr/bin/env bash
# The backend's API tests against ravlin-backend.exe under wine and the real test broker, over
# every listener kind, with the same expectations as on Linux: the Linux test program runs the
# Windows backend through a launcher. Needs scripts/build-windows.sh to have run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/tests/lib/wine.sh"
exe="$windows_dir/backend/ravlin-backend.exe"
[ -f "$exe" ] || die "$exe is missing: run scripts/build-windows.sh"
start_wine_server

launcher="$windows_dir/ravlin-backend-under-wine"
printf '#!/bin/sh\nexec wine %q "$@"\n' "$exe" >"$launcher"
chmod +x "$launcher"
# Wine reaches this machine's files through its Z: drive, and decodes their names as UTF-8 only
# in a UTF-8 locale. The three-node cluster suite has a run.sh of its own.
export LC_ALL=C.UTF-8
RAVLIN_BACKEND_DRIVE=Z: RAVLIN_BACKEND_UNDER_TEST="$launcher" "$build_dir/backend/ravlin_backend_api_tests" --gtest_filter='-Trio*' \
  --gtest_brief=1
