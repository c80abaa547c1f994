#!/usr/bin/env bash
# Browser end-to-end test of the page: the built page in dist/, Debian's Chromium driven by
# playwright-core, the real backend and the real test broker. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exec node "$here/tests/page-e2e/page.e2e.mjs"
