#!/usr/bin/env bash
# The page's first paint in Chromium and in the window, inside a display of its own (the window
# needs one); prints rows of the benchmark table. scripts/bench.sh runs it after the build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/lib/desktop_session.sh"
start_desktop_session first-paint chromium
node "$here/first_paint.mjs"
