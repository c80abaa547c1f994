#!/usr/bin/env bash
# The cluster views in Chromium against the real backend and the test broker.
# Needs the built page (dist/) and backend, and the test broker's environment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ -z "${RAVLIN_KAFKA_CLI_CLASSPATH:-}" ]; then
  eval "$("$repo/test-broker/broker.sh" env test)"
fi
if [ -z "${RAVLIN_SCHEMA_REGISTRY:-}" ]; then
  eval "$("$repo/test-broker/registry.sh" env test)"
fi
export RAVLIN_BUILD=${RAVLIN_BUILD:-$repo/build}
exec node "$here/main.mjs"
