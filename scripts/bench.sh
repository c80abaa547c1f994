#!/usr/bin/env bash
# The benchmark command: a fresh bench broker on 127.0.0.1:29092 filled with 10,000 partitions,
# then a table of the backend's times and memory beside Kafka's own tools and kcat, and the page's
# first paint in Chromium and in the window.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
"$here/scripts/setup.sh"
command -v kcat >/dev/null || { step "installing kcat for comparison"; DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq kcat; }
"$here/scripts/build.sh"
trap '"$here/test-broker/broker.sh" stop bench' EXIT
"$here/test-broker/broker.sh" start bench
eval "$("$here/test-broker/broker.sh" env bench)"
"$build_dir/bench/ravlin-bench"
"$here/bench/first_paint.sh"
"$here/bench/second_start.sh"
