#!/usr/bin/env bash
# The backend against a three-node cluster that loses a node. Exits non-zero on failure.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${RAVLIN_BUILD:-$repo/build}
trap '"$repo/test-broker/trio.sh" stop' EXIT
"$repo/test-broker/trio.sh" start
eval "$("$repo/test-broker/trio.sh" env)"
"$build/backend/ravlin_backend_api_tests" --gtest_filter='TrioCluster.*'
