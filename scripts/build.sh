#!/usr/bin/env bash
# Builds the page into dist/ (the shell embeds it) and then every C++ program and test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
if [ -f "$here/ui/package.json" ]; then
  step "building the page"
  (cd "$here/ui" && npm run --silent build)
fi
step "building the C++ programs"
cmake -S "$here" -B "$build_dir" -G Ninja -Wno-dev >/dev/null
cmake --build "$build_dir" -- -j"$(nproc)"
