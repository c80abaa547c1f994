#!/usr/bin/env bash
# The test command: set-up, build, the real test broker and schema registry, every suite. Exits non-zero when any
# suite fails; the broker and the registry are stopped whatever happens.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

"$here/scripts/setup.sh"
# The schema registry takes several seconds to come up; it starts while the build runs.
trap '"$here/test-broker/registry.sh" stop test' EXIT
"$here/test-broker/registry.sh" start test
"$here/scripts/build.sh"
# The Windows programs and their tests, run under wine by the windows-* suites. Their build (on
# a fresh machine mostly the dependencies, about ten minutes) runs beside the Linux suites, which
# spend much of their time waiting on the broker and the browser; the windows-* suites wait for it.
mkdir -p "$build_dir"
windows_log="$build_dir/windows-build.log"
step "building the Windows programs beside the Linux suites (log: $windows_log)"
nice -n 10 "$here/scripts/build-windows.sh" >"$windows_log" 2>&1 &
windows_build=$!
windows_built=""

trap 'kill "$windows_build" 2>/dev/null || true; "$here/test-broker/broker.sh" stop test; "$here/test-broker/registry.sh" stop test' EXIT
"$here/test-broker/broker.sh" start test
eval "$("$here/test-broker/broker.sh" env test)"
"$here/test-broker/registry.sh" wait test
eval "$("$here/test-broker/registry.sh" env test)"
export RAVLIN_BUILD="$build_dir"

failed=()
run_suite() {
  local title=$1; shift
  step "suite: $title"
  if "$@"; then step "passed: $title"; else failed+=("$title"); step "FAILED: $title"; fi
}

run_suite "formatting and lint" "$here/scripts/format.sh" --check
run_suite "C++ units and backend against Kafka" ctest --test-dir "$build_dir" --output-on-failure -j2
if [ -f "$here/ui/package.json" ]; then
  run_suite "page units" bash -c "cd '$here/ui' && npm run --silent test"
fi
# End-to-end suites keep a folder each, with a run.sh that returns non-zero on failure.
# True once the Windows build has finished well; says so once when it has not.
windows_ready() {
  if [ -z "$windows_built" ]; then
    if wait "$windows_build"; then
      windows_built=yes
      step "Windows programs built"
    else
      windows_built=no
      tail -n 40 "$windows_log" >&2
      failed+=("Windows build")
      step "FAILED: Windows build (log: $windows_log)"
    fi
  fi
  [ "$windows_built" = yes ]
}
for suite in "$here"/tests/*/run.sh; do
  [ -f "$suite" ] || continue
  name=$(basename "$(dirname "$suite")")
  if [[ $name == windows-* ]] && ! windows_ready; then continue; fi
  run_suite "$name" bash "$suite"
done
windows_ready || true

if ((${#failed[@]})); then
  printf 'FAILED suites: %s\n' "${failed[*]}" >&2
  exit 1
fi
step "all suites passed"
