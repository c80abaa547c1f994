#!/usr/bin/env bash
# The test command: set-up, build, the real test broker, every suite. Exits non-zero when any
# suite fails; the broker is stopped whatever happens.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

"$here/scripts/setup.sh"
"$here/scripts/build.sh"
# The Windows programs and their tests, run under wine by the windows-* suites.
"$here/scripts/build-windows.sh"

trap '"$here/test-broker/broker.sh" stop test' EXIT
"$here/test-broker/broker.sh" start test
eval "$("$here/test-broker/broker.sh" env test)"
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
for suite in "$here"/tests/*/run.sh; do
  [ -f "$suite" ] || continue
  run_suite "$(basename "$(dirname "$suite")")" bash "$suite"
done

if ((${#failed[@]})); then
  printf 'FAILED suites: %s\n' "${failed[*]}" >&2
  exit 1
fi
step "all suites passed"
