#!/usr/bin/env bash
# The demo's schema registry on 127.0.0.1:8081 and its Avro topic orders.avro.
#
#   test-broker/demo_schemas.sh new    a new demo broker: start the registry, write the topic
#   test-broker/demo_schemas.sh kept   a demo broker kept from an earlier start: start the
#                                      registry when it is not running, and register the topic's
#                                      schema again, since the registry keeps schemas in memory
#
# The registry keeps running with the demo broker (`test-broker/registry.sh stop demo` stops it).
# A demo without it is still a demo: a registry that cannot start is reported, not fatal.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
mode=${1:?usage: demo_schemas.sh new|kept}
registry=http://127.0.0.1:8081/apis/ccompat/v7
producer=(python3 "$here/backend/testing/avro_producer.py" demo 127.0.0.1:9092 "$registry" orders.avro)

if "$here/test-broker/registry.sh" running demo; then
  [ "$mode" = new ] || exit 0
else
  if ! ("$here/test-broker/registry.sh" start demo && "$here/test-broker/registry.sh" wait demo); then
    step "the demo schema registry did not start; the demo goes on without it"
    exit 0
  fi
fi
if [ "$mode" = new ]; then
  step "writing Avro records to orders.avro through the demo schema registry"
  "${producer[@]}" >/dev/null
else
  "${producer[@]}" --register-only
fi
step "demo schema registry: $registry (add it to the demo connection's profile to read orders.avro)"
