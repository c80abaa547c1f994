#!/usr/bin/env bash
# Builds the page into dist/ (the shell embeds it) and then every C++ program and test, or only
# the targets named: `scripts/build.sh ravlin ravlin-backend` builds what the two programs need.
# The page is built again only when its inputs changed since its last build, so that an
# unchanged page is neither type-checked again nor embedded and linked anew.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

# Every file the page's build reads: its sources and settings, the installed packages' lock and
# the version number.
page_inputs_fingerprint() {
  {
    (cd "$here" && find ui -path ui/node_modules -prune -o -path ui/test-results -prune -o -type f -print0 |
      sort -z | xargs -0 sha256sum)
    sha256sum "$here/VERSION" "$here/ui/node_modules/.package-lock.json" 2>/dev/null || true
  } | sha256sum | cut -d' ' -f1
}

if [ -f "$here/ui/package.json" ]; then
  mkdir -p "$build_dir"
  fingerprint_file="$build_dir/page-inputs.sha256"
  if [ -f "$here/dist/index.html" ] && [ "$(cat "$fingerprint_file" 2>/dev/null)" = "$(page_inputs_fingerprint)" ]; then
    step "the page is unchanged since its last build"
  else
    step "building the page"
    rm -f "$fingerprint_file"
    (cd "$here/ui" && npm run --silent build)
    page_inputs_fingerprint >"$fingerprint_file"
  fi
fi
step "building the C++ programs"
# Once configured, the build itself configures again when a CMake file changes.
[ -f "$build_dir/build.ninja" ] || cmake -S "$here" -B "$build_dir" -G Ninja -Wno-dev >/dev/null
if (($#)); then
  cmake --build "$build_dir" --target "$@" -- -j"$(nproc)"
else
  cmake --build "$build_dir" -- -j"$(nproc)"
fi
