#!/usr/bin/env bash
# Starts and stops a local schema registry (Apicurio Registry, which speaks the common
# registry REST API under /apis/ccompat/v7) beside a test or demo broker.
#
#   test-broker/registry.sh fetch          puts the registry in the cache folder once per machine
#   test-broker/registry.sh start <name>   starts it in the background and returns at once
#   test-broker/registry.sh wait  <name>   returns once it answers (fails after 120 s)
#   test-broker/registry.sh stop  <name>
#   test-broker/registry.sh env   <name>   prints the shell assignment that tests read
#   test-broker/registry.sh running <name> succeeds when it answers
#
# It listens on loopback only (its HTTP and its management port both), keeps schemas in memory,
# and starts empty each time. The test one's ports follow RAVLIN_TEST_PORT_BASE like the broker's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

version=3.3.3
home="$cache_dir/apicurio-registry-$version"
action=${1:?usage: registry.sh fetch|start|wait|stop|env|running [test|demo]}
name=${2:-test}
state="$cache_dir/registry-$name"
if [ "$name" = test ] && [ -n "${RAVLIN_TEST_PORT_BASE:-}" ]; then state="$state-$RAVLIN_TEST_PORT_BASE"; fi
case "$name" in
  test) port=$((${RAVLIN_TEST_PORT_BASE:-19092} + 10)) ;;
  demo) port=8081 ;;
  *) die "unknown registry name '$name' (test or demo)" ;;
esac
management_port=$((port + 1))
url="http://127.0.0.1:$port/apis/ccompat/v7"

# In a subshell, so that the lock is not inherited by the registry started afterwards.
fetch_registry() (
  [ -f "$home/.complete" ] && return 0
  exec 8>"$cache_dir/registry-fetch.lock"
  flock 8
  [ -f "$home/.complete" ] && return 0
  step "fetching Apicurio Registry $version through Maven"
  local staging="$home.staging"
  rm -rf "$staging" && mkdir -p "$staging"
  mvn -q -B dependency:unpack "-Dartifact=io.apicurio:apicurio-registry-app:$version:tar.gz:all" \
    -DoutputDirectory="$staging" >"$cache_dir/registry-fetch.log" 2>&1 ||
    { tail -n 30 "$cache_dir/registry-fetch.log"; die "fetching the schema registry failed (log above)"; }
  [ -f "$staging/quarkus-run.jar" ] || die "the registry's archive holds no quarkus-run.jar"
  touch "$staging/.complete"
  rm -rf "$home" && mv "$staging" "$home"
)

# The registry needs Java 21 or newer; Debian 12's own is 17, so the newest installed JVM is taken.
find_java() {
  local java best="" best_major=0 major
  for java in ${RAVLIN_REGISTRY_JAVA:-} /usr/lib/jvm/*/bin/java "$(command -v java || true)"; do
    [ -x "$java" ] || continue
    major=$("$java" -XshowSettings:properties -version 2>&1 | awk -F'= ' '/java.specification.version/ {print $2; exit}')
    major=${major%%.*}
    [[ $major =~ ^[0-9]+$ ]] || continue
    if ((major > best_major)); then best=$java best_major=$major; fi
  done
  ((best_major >= 21)) || die "the schema registry needs Java 21 or newer; none is installed (set RAVLIN_REGISTRY_JAVA)"
  echo "$best"
}

stop_registry() {
  local pid
  pid=$(cat "$state/pid" 2>/dev/null) || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  rm -f "$state/pid"
}

answers() { curl -fsS -m 2 -o /dev/null "$url/subjects" 2>/dev/null; }

start_registry() {
  stop_registry
  fetch_registry
  local java
  java=$(find_java)
  rm -rf "$state" && mkdir -p "$state"
  echo "export RAVLIN_SCHEMA_REGISTRY=$url" >"$state/env"
  step "starting the $name schema registry on 127.0.0.1:$port"
  (cd "$state" && setsid "$java" -Xmx384m -XX:+UseSerialGC -XX:TieredStopAtLevel=1 \
    -Dquarkus.http.host=127.0.0.1 -Dquarkus.http.port="$port" \
    -Dquarkus.management.host=127.0.0.1 -Dquarkus.management.port="$management_port" \
    -Dapicurio.storage.kind=sql -Dapicurio.storage.sql.kind=h2 \
    -Dquarkus.log.level=WARN -jar "$home/quarkus-run.jar" >"$state/registry.log" 2>&1 </dev/null &
    echo $! >"$state/pid")
}

wait_registry() {
  local pid
  pid=$(cat "$state/pid" 2>/dev/null) || die "the $name schema registry was not started"
  for _ in $(seq 1 1200); do
    answers && return 0
    kill -0 "$pid" 2>/dev/null || { tail -n 40 "$state/registry.log"; die "the schema registry exited while starting"; }
    sleep 0.1
  done
  tail -n 40 "$state/registry.log"
  stop_registry
  die "the schema registry did not answer within 120 seconds"
}

case "$action" in
  fetch) fetch_registry ;;
  start) start_registry ;;
  wait) wait_registry ;;
  running) [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null && answers ;;
  stop) stop_registry ;;
  env) cat "$state/env" ;;
  *) die "unknown action '$action' (fetch, start, wait, stop, env or running)" ;;
esac
