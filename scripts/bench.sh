#!/usr/bin/env bash
# The benchmark command: a fresh bench broker on 127.0.0.1:29092 filled with 10,000 partitions,
# then a table of the backend's times and memory beside Kafka's own tools and kcat, the page's
# first paint in Chromium and in the window, and the page under load (10,000 matches, a fast live
# tail). RAVLIN_BENCH_ONLY=page runs only the page's rows; RAVLIN_PAGE_PROFILE=<folder> and
# RAVLIN_PAGE_SHOTS=<folder> keep a Chromium trace and screenshots of the page's parts.
# RAVLIN_BENCH_ONLY=groups runs only the group list with members, lag and time lag beside
# Kafka's consumer-groups tool.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
"$here/scripts/setup.sh"
command -v kcat >/dev/null || { step "installing kcat for comparison"; DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq kcat; }
"$here/scripts/build.sh"
trap '"$here/test-broker/broker.sh" stop bench' EXIT
"$here/test-broker/broker.sh" start bench
eval "$("$here/test-broker/broker.sh" env bench)"
case "${RAVLIN_BENCH_ONLY:-}" in
  # The page's rows alone: its first paint and the page under load, with no large state built.
  page)
    "$here/bench/first_paint.sh"
    node "$here/bench/page_load.mjs"
    ;;
  groups)
    "$build_dir/bench/ravlin-bench"
    ;;
  # Everything else (search, stress, reads or nothing) is for the driver to choose from.
  *)
    "$build_dir/bench/ravlin-bench"
    "$here/bench/first_paint.sh"
    node "$here/bench/page_load.mjs"
    "$here/bench/second_start.sh"
    ;;
esac
