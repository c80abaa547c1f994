#!/usr/bin/env bash
# A three-node KRaft cluster on loopback, for what one broker cannot show: under-replicated
# and offline partitions once a node is gone.
#
#   test-broker/trio.sh start           nodes 1-3 on 127.0.0.1:39091-39093 (PLAINTEXT), fresh data
#   test-broker/trio.sh stop-node <n>   kills node n and waits for it
#   test-broker/trio.sh stop            kills every node
#   test-broker/trio.sh env             prints RAVLIN_TRIO_BOOTSTRAP and the command that stops a node
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

action=${1:?usage: trio.sh start|stop|stop-node N|env}
state="$cache_dir/trio"
libs="$cache_dir/kafka-4.3.1/libs"
java_opts=(-Xmx384m -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Djava.awt.headless=true)
voters="1@127.0.0.1:39191,2@127.0.0.1:39192,3@127.0.0.1:39193"
bootstrap="127.0.0.1:39091,127.0.0.1:39092,127.0.0.1:39093"

stop_node() {
  local pidfile="$state/node$1/pid" pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  rm -f "$pidfile"
}

write_node_properties() {
  local n=$1 dir="$state/node$1"
  cat >"$dir/server.properties" <<EOF
process.roles=broker,controller
node.id=$n
controller.quorum.voters=$voters
controller.listener.names=CONTROLLER
listeners=PLAINTEXT://127.0.0.1:3909$n,CONTROLLER://127.0.0.1:3919$n
advertised.listeners=PLAINTEXT://127.0.0.1:3909$n
listener.security.protocol.map=PLAINTEXT:PLAINTEXT,CONTROLLER:PLAINTEXT
inter.broker.listener.name=PLAINTEXT
log.dirs=$dir/data
auto.create.topics.enable=false
offsets.topic.replication.factor=3
offsets.topic.num.partitions=3
transaction.state.log.replication.factor=3
transaction.state.log.min.isr=1
group.initial.rebalance.delay.ms=0
replica.lag.time.max.ms=5000
EOF
  cp "$here/test-broker/log4j2.properties" "$dir/log4j2.properties"
}

start_trio() {
  for n in 1 2 3; do stop_node "$n"; done
  "$here/test-broker/fetch.sh"
  rm -rf "$state"
  local cluster_id
  cluster_id=$(head -c16 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
  # The storage tool would read an id that starts with '-' as an option.
  cluster_id=${cluster_id/#-/A}
  for n in 1 2 3; do
    mkdir -p "$state/node$n/data"
    write_node_properties "$n"
    java "${java_opts[@]}" -cp "$libs/*" -Dlog4j2.configurationFile="$state/node$n/log4j2.properties" \
      kafka.tools.StorageTool format -t "$cluster_id" -c "$state/node$n/server.properties" \
      >"$state/node$n/format.log" 2>&1 || { cat "$state/node$n/format.log"; die "formatting node $n failed"; }
  done
  step "starting a three-node Kafka cluster on $bootstrap"
  for n in 1 2 3; do
    setsid java "${java_opts[@]}" -cp "$libs/*" -Dlog4j2.configurationFile="$state/node$n/log4j2.properties" \
      kafka.Kafka "$state/node$n/server.properties" >"$state/node$n/broker.log" 2>&1 </dev/null &
    echo $! >"$state/node$n/pid"
  done
  for _ in $(seq 1 900); do
    local started=0
    for n in 1 2 3; do grep -q 'Kafka Server started' "$state/node$n/broker.log" 2>/dev/null && started=$((started + 1)); done
    [ "$started" -eq 3 ] && return 0
    for n in 1 2 3; do
      kill -0 "$(cat "$state/node$n/pid")" 2>/dev/null || { tail -n 30 "$state/node$n/broker.log"; die "node $n exited while starting"; }
    done
    sleep 0.1
  done
  for n in 1 2 3; do stop_node "$n"; done
  die "the three-node cluster did not start within 90 seconds"
}

case "$action" in
  start) start_trio ;;
  stop) for n in 1 2 3; do stop_node "$n"; done ;;
  stop-node) stop_node "${2:?which node (1, 2 or 3)}" ;;
  env)
    printf 'export RAVLIN_TRIO_BOOTSTRAP=%s\n' "$bootstrap"
    printf "export RAVLIN_TRIO_STOP_NODE='%s stop-node'\n" "$here/test-broker/trio.sh"
    ;;
  *) die "unknown action '$action' (start, stop, stop-node or env)" ;;
esac
