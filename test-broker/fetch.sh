#!/usr/bin/env bash
# Puts Kafka's jars in the cache folder once per machine; later runs reuse them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
libs="$cache_dir/kafka-4.3.1/libs"
if [ -f "$libs/.complete" ] && [ "$libs/.complete" -nt "$here/test-broker/pom.xml" ]; then exit 0; fi
step "fetching Apache Kafka 4.3.1 through Maven"
rm -rf "$libs" && mkdir -p "$libs"
mvn -q -B -f "$here/test-broker/pom.xml" dependency:copy-dependencies \
  -DoutputDirectory="$libs" -DincludeScope=runtime >"$cache_dir/kafka-fetch.log" 2>&1 ||
  { tail -n 30 "$cache_dir/kafka-fetch.log"; die "fetching Kafka failed (log above)"; }
touch "$libs/.complete"
