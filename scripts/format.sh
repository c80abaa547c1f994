#!/usr/bin/env bash
# Formats every C++ and page file in place: clang-format for C++, prettier for the page and the
# browser suites, eslint's own fixes for what it can mend. `--check` changes nothing and fails
# when a file is not formatted or the page's lint finds a fault (the test command runs that).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

mode=write
[ "${1:-}" = "--check" ] && mode=check

cpp_files() { git ls-files '*.cpp' '*.h'; }
status=0
if [ "$mode" = check ]; then
  cpp_files | xargs clang-format --dry-run -Werror || status=1
  (cd ui && npx prettier --check --log-level warn . ../tests --ignore-path ../.prettierignore) || status=1
  (cd ui && npx eslint --max-warnings 0 .) || status=1
  ((status == 0)) || echo "Not formatted or lint failed: run scripts/format.sh and fix what eslint reports." >&2
  exit $status
fi
cpp_files | xargs clang-format -i
(cd ui && npx eslint --fix . || true)
(cd ui && npx prettier --write --log-level warn . ../tests --ignore-path ../.prettierignore)
