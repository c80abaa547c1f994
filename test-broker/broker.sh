#!/usr/bin/env bash
# Starts and stops a local single-node KRaft Kafka broker.
#
#   test-broker/broker.sh start test   every listener kind on 127.0.0.1:19092-19095, fresh data
#   test-broker/broker.sh start demo   PLAINTEXT on 127.0.0.1:9092, fresh data
#   test-broker/broker.sh start bench  PLAINTEXT on 127.0.0.1:29092, fresh data, room for large state
#   test-broker/broker.sh stop  <name>
#   test-broker/broker.sh env   <name>   prints the shell assignments that tests read
#   test-broker/broker.sh running <name> succeeds when that broker is up and accepts clients
#
# "start" returns once the broker accepts clients and writes <state>/env with the addresses,
# users and store paths; "stop" kills the broker by the pid it recorded and waits for it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

action=${1:?usage: broker.sh start|stop|env|running test|demo|bench}
name=${2:?usage: broker.sh start|stop|env|running test|demo|bench}
state="$cache_dir/broker-$name"
# A test broker on other ports keeps a state folder of its own, so two can run side by side.
if [ "$name" = test ] && [ -n "${RAVLIN_TEST_PORT_BASE:-}" ]; then state="$state-$RAVLIN_TEST_PORT_BASE"; fi
libs="$cache_dir/kafka-4.3.1/libs"
certs="$cache_dir/test-certs"
store_password=${RAVLIN_STORE_PASSWORD:-ravlin-store}

java_opts=(-Xmx512m -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Djava.awt.headless=true)

case "$name" in
  # RAVLIN_TEST_PORT_BASE lets a second checkout test beside a running test broker.
  test) base=${RAVLIN_TEST_PORT_BASE:-19092} ;;
  demo) base=9092 ;;
  bench)
    base=29092
    java_opts=(-Xmx1g -XX:+UseSerialGC -Djava.awt.headless=true)
    # Every partition keeps files open.
    ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
    ;;
  *) die "unknown broker name '$name' (test, demo or bench)" ;;
esac
plain_port=$base
sasl_port=$((base + 1))
ssl_port=$((base + 2))
sasl_ssl_port=$((base + 3))
controller_port=$((base + 7))

stop_broker() {
  local pidfile="$state/pid"
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  rm -f "$pidfile"
}

# A CA, a broker certificate for 127.0.0.1 and a client certificate, in every store format
# the tests hand to the backend. Made once per machine.
make_certs() {
  [ -f "$certs/.complete" ] && return 0
  step "making test certificates"
  rm -rf "$certs" && mkdir -p "$certs"
  (
    cd "$certs"
    local pw=$store_password
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=ravlin-test-ca \
      -keyout ca.key -out ca.pem 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >san.ext
    for who in broker client; do
      openssl req -newkey rsa:2048 -nodes -subj "/CN=ravlin-$who" -keyout "$who.key" -out "$who.csr" 2>/dev/null
      openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
        -extfile san.ext -out "$who.crt" 2>/dev/null
      openssl pkcs12 -export -in "$who.crt" -inkey "$who.key" -certfile ca.pem -name "$who" \
        -passout "pass:$pw" -out "$who.p12"
      cat "$who.crt" "$who.key" >"$who.pem"
    done
    keytool -importcert -noprompt -alias ca -file ca.pem -keystore truststore.p12 \
      -storetype PKCS12 -storepass "$pw" >/dev/null 2>&1
    keytool -importcert -noprompt -alias ca -file ca.pem -keystore truststore.jks \
      -storetype JKS -storepass "$pw" >/dev/null 2>&1
    rm -f ./*.csr ca.srl san.ext
  )
  touch "$certs/.complete"
}

write_properties() {
  local props=$1
  local listeners="PLAINTEXT://127.0.0.1:$plain_port"
  local protocol_map="PLAINTEXT:PLAINTEXT,CONTROLLER:PLAINTEXT"
  if [ "$name" = test ]; then
    listeners+=",SASL_PLAINTEXT://127.0.0.1:$sasl_port,SSL://127.0.0.1:$ssl_port,SASL_SSL://127.0.0.1:$sasl_ssl_port"
    protocol_map+=",SASL_PLAINTEXT:SASL_PLAINTEXT,SSL:SSL,SASL_SSL:SASL_SSL"
  fi
  cat >"$props" <<EOF
process.roles=broker,controller
node.id=1
controller.quorum.voters=1@127.0.0.1:$controller_port
controller.listener.names=CONTROLLER
listeners=$listeners,CONTROLLER://127.0.0.1:$controller_port
advertised.listeners=$listeners
listener.security.protocol.map=$protocol_map
inter.broker.listener.name=PLAINTEXT
log.dirs=$state/data
num.partitions=1
auto.create.topics.enable=false
offsets.topic.replication.factor=1
offsets.topic.num.partitions=8
transaction.state.log.replication.factor=1
transaction.state.log.min.isr=1
share.coordinator.state.topic.replication.factor=1
share.coordinator.state.topic.min.isr=1
group.initial.rebalance.delay.ms=0
log.flush.interval.messages=100000
EOF
  [ "$name" = test ] || return 0
  # "outsider" logs in but holds no ACL: every topic and group refuses it, which the tests of
  # authorization failures need. Every other principal is a super user, so nothing else changes.
  local plain='org.apache.kafka.common.security.plain.PlainLoginModule required user_alice="alice-secret" user_admin="admin-secret" user_outsider="outsider-secret";'
  local scram='org.apache.kafka.common.security.scram.ScramLoginModule required;'
  cat >>"$props" <<EOF
sasl.enabled.mechanisms=PLAIN,SCRAM-SHA-256,SCRAM-SHA-512
# Tests seed records with fixed times years back; time-based retention would delete them
# mid-run at its next five-minute check, and at its first, 30 s after the start. The checks are
# put off instead of changing retention itself, so topics still show the default retention as
# Kafka's own default.
log.retention.check.interval.ms=86400000
log.initial.task.delay.ms=86400000
listener.name.sasl_plaintext.plain.sasl.jaas.config=$plain
listener.name.sasl_plaintext.scram-sha-256.sasl.jaas.config=$scram
listener.name.sasl_plaintext.scram-sha-512.sasl.jaas.config=$scram
listener.name.sasl_ssl.plain.sasl.jaas.config=$plain
listener.name.sasl_ssl.scram-sha-256.sasl.jaas.config=$scram
listener.name.sasl_ssl.scram-sha-512.sasl.jaas.config=$scram
ssl.keystore.location=$certs/broker.p12
ssl.keystore.type=PKCS12
ssl.keystore.password=$store_password
ssl.truststore.location=$certs/truststore.p12
ssl.truststore.type=PKCS12
ssl.truststore.password=$store_password
listener.name.ssl.ssl.client.auth=required
authorizer.class.name=org.apache.kafka.metadata.authorizer.StandardAuthorizer
super.users=User:ANONYMOUS;User:admin;User:alice;User:CN=ravlin-client
EOF
}

write_env() {
  cat >"$state/env" <<EOF
export RAVLIN_KAFKA_PLAINTEXT=127.0.0.1:$plain_port
export RAVLIN_KAFKA_CLI_CLASSPATH='$libs/*'
export RAVLIN_KAFKA_BROKER_PID=$(cat "$state/pid")
EOF
  [ "$name" = test ] || return 0
  cat >>"$state/env" <<EOF
export RAVLIN_KAFKA_SASL_PLAINTEXT=127.0.0.1:$sasl_port
export RAVLIN_KAFKA_SSL=127.0.0.1:$ssl_port
export RAVLIN_KAFKA_SASL_SSL=127.0.0.1:$sasl_ssl_port
export RAVLIN_KAFKA_USER=alice
export RAVLIN_KAFKA_PASSWORD=alice-secret
export RAVLIN_KAFKA_OUTSIDER_USER=outsider
export RAVLIN_KAFKA_OUTSIDER_PASSWORD=outsider-secret
export RAVLIN_KAFKA_CERTS=$certs
export RAVLIN_KAFKA_STORE_PASSWORD=$store_password
EOF
}

start_broker() {
  stop_broker
  "$here/test-broker/fetch.sh"
  [ "$name" = test ] && make_certs
  rm -rf "$state" && mkdir -p "$state/data"
  write_properties "$state/server.properties"
  cp "$here/test-broker/log4j2.properties" "$state/log4j2.properties"
  local cluster_id
  cluster_id=$(head -c16 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
  # The storage tool would read an id that starts with '-' as an option.
  cluster_id=${cluster_id/#-/A}
  local scram_args=()
  if [ "$name" = test ]; then
    scram_args=(--add-scram 'SCRAM-SHA-256=[name=alice,password=alice-secret]'
      --add-scram 'SCRAM-SHA-512=[name=alice,password=alice-secret]')
  fi
  java "${java_opts[@]}" -cp "$libs/*" -Dlog4j2.configurationFile="$state/log4j2.properties" \
    kafka.tools.StorageTool format -t "$cluster_id" -c "$state/server.properties" "${scram_args[@]}" \
    >"$state/format.log" 2>&1 || { cat "$state/format.log"; die "formatting the broker's storage failed"; }

  step "starting the $name Kafka broker on 127.0.0.1:$plain_port"
  setsid java "${java_opts[@]}" -cp "$libs/*" -Dlog4j2.configurationFile="$state/log4j2.properties" \
    kafka.Kafka "$state/server.properties" >"$state/broker.log" 2>&1 </dev/null &
  echo $! >"$state/pid"
  local pid
  pid=$(cat "$state/pid")
  for _ in $(seq 1 600); do
    if grep -q 'Kafka Server started' "$state/broker.log" 2>/dev/null; then
      write_env
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { tail -n 40 "$state/broker.log"; die "the broker exited while starting"; }
    sleep 0.1
  done
  tail -n 40 "$state/broker.log"
  stop_broker
  die "the broker did not start within 60 seconds"
}

# The recorded process is alive, said it started, and its plaintext port takes a connection.
broker_running() {
  local pid
  pid=$(cat "$state/pid" 2>/dev/null) || return 1
  kill -0 "$pid" 2>/dev/null && [ -f "$state/env" ] &&
    grep -q 'Kafka Server started' "$state/broker.log" 2>/dev/null &&
    (exec 3<>"/dev/tcp/127.0.0.1/$plain_port") 2>/dev/null
}

case "$action" in
  start) start_broker ;;
  running) broker_running ;;
  stop) stop_broker ;;
  env) cat "$state/env" ;;
  *) die "unknown action '$action' (start, stop, env or running)" ;;
esac
