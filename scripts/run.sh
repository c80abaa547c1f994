#!/usr/bin/env bash
# The run command: set-up, build, a demo Kafka on 127.0.0.1:9092 (unless a cluster is named),
# then Ravlin. Without a display the page is served for a browser and its address printed.
#
#   scripts/run.sh                    demo broker with demo data, then Ravlin
#   scripts/run.sh host:9092[,...]    no demo broker; add a profile for that cluster in Ravlin
#   scripts/run.sh [host:9092] --serve --port=1520   what follows the cluster goes to ravlin
#
# Only the two programs are built, and nothing when nothing changed. The demo broker keeps
# running after Ravlin ends, so that the next start finds it with its data
# (`test-broker/broker.sh stop demo` stops it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
cluster=""
if (($#)) && [[ $1 != -* ]]; then cluster=$1; shift; fi

"$here/scripts/setup.sh"
demo_running=""
if [ -z "$cluster" ] && "$here/test-broker/broker.sh" running demo; then demo_running=yes; fi
targets=(ravlin ravlin-backend)
# The demo data is written by a program of its own, needed only for a new demo broker.
[ -n "$cluster" ] || [ -n "$demo_running" ] || targets+=(ravlin-demo-seed)
"$here/scripts/build.sh" "${targets[@]}"

if [ -z "$cluster" ]; then
  if [ -n "$demo_running" ]; then
    step "the demo Kafka broker is still running on 127.0.0.1:9092; using it with its data"
    "$here/test-broker/demo_schemas.sh" kept
  else
    "$here/test-broker/broker.sh" start demo
    "$here/test-broker/demo_data.sh"
    "$here/test-broker/demo_schemas.sh" new
  fi
  cluster=127.0.0.1:9092
  trap 'step "the demo broker keeps running for the next start (test-broker/broker.sh stop demo stops it)"' EXIT
fi
step "Kafka cluster to add as a profile in Ravlin: $cluster (security protocol PLAINTEXT for the demo)"

if [ -x "$build_dir/ravlin" ]; then
  "$build_dir/ravlin" "$@"
else
  # Without the desktop program, the backend alone serves the API.
  token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
  step "backend on http://127.0.0.1:18080 with token $token (Ctrl+C stops it)"
  "$build_dir/backend/ravlin-backend" --server.port=18080 --server.address=127.0.0.1 --app.auth.token="$token"
fi
