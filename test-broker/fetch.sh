#!/usr/bin/env bash
# Puts Kafka's jars in the cache folder once per machine; later runs reuse them.
#
# The jars are fetched into a staging folder and swapped in whole, under a lock, so that two
# runs at once (a test run beside a set-up in another checkout) neither fetch twice nor leave
# a broker starting from a half-filled folder. The cache is kept for as long as the list of
# jars asked for is the same: a fresh checkout does not fetch again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
pom="$here/test-broker/pom.xml"
libs="$cache_dir/kafka-4.3.1/libs"
wanted=$(sha256sum "$pom" | cut -d' ' -f1)
mkdir -p "$cache_dir"
exec 9>"$cache_dir/kafka-fetch.lock"
flock 9
if [ "$(cat "$libs/.complete" 2>/dev/null)" = "$wanted" ]; then exit 0; fi
step "fetching Apache Kafka 4.3.1 through Maven"
staging="$libs.staging"
rm -rf "$staging" && mkdir -p "$staging"
mvn -q -B -f "$pom" dependency:copy-dependencies \
  -DoutputDirectory="$staging" -DincludeScope=runtime >"$cache_dir/kafka-fetch.log" 2>&1 ||
  { tail -n 30 "$cache_dir/kafka-fetch.log"; die "fetching Kafka failed (log above)"; }
echo "$wanted" >"$staging/.complete"
rm -rf "$libs" && mv "$staging" "$libs"
