#!/usr/bin/env bash
# The run command: set-up, build, a demo Kafka on 127.0.0.1:9092 (unless a cluster is named),
# then Ravlin. Without a display the page is served for a browser and its address printed.
#
#   scripts/run.sh                    demo broker with demo data, then Ravlin
#   scripts/run.sh host:9092[,...]    no demo broker; add a profile for that cluster in Ravlin
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
cluster=${1:-}

"$here/scripts/setup.sh"
"$here/scripts/build.sh"

if [ -z "$cluster" ]; then
  trap '"$here/test-broker/broker.sh" stop demo' EXIT
  "$here/test-broker/broker.sh" start demo
  "$here/test-broker/demo_data.sh"
  cluster=127.0.0.1:9092
fi
step "Kafka cluster to add as a profile in Ravlin: $cluster (security protocol PLAINTEXT for the demo)"

if [ -x "$build_dir/ravlin" ]; then
  "$build_dir/ravlin"
else
  # Without the desktop program, the backend alone serves the API.
  token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
  step "backend on http://127.0.0.1:18080 with token $token (Ctrl+C stops it)"
  "$build_dir/backend/ravlin-backend" --server.port=18080 --server.address=127.0.0.1 --app.auth.token="$token"
fi
