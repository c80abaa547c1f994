#!/usr/bin/env bash
# Fills the demo broker with a few topics, messages and consumer groups to look at.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
eval "$("$here/test-broker/broker.sh" env demo)"
server=$RAVLIN_KAFKA_PLAINTEXT
tool() { java -Xmx256m -XX:TieredStopAtLevel=1 -cp "$RAVLIN_KAFKA_CLI_CLASSPATH" "$@"; }

step "adding demo topics, messages and consumer groups"
tool org.apache.kafka.tools.TopicCommand --bootstrap-server "$server" --create --topic orders --partitions 3 >/dev/null
tool org.apache.kafka.tools.TopicCommand --bootstrap-server "$server" --create --topic app-logs --partitions 2 >/dev/null
tool org.apache.kafka.tools.TopicCommand --bootstrap-server "$server" --create --topic payments.v1 --partitions 6 \
  --config retention.ms=604800000 >/dev/null

# Lines are "headers<TAB>key<TAB>value"; "null" stands for no key.
{
  for i in $(seq 1 60); do
    printf 'source:web,trace-id:t-%04d\torder-%d\t{"id": %d, "customer": "c-%d", "total": %d.%02d, "items": [{"sku": "A-%d", "qty": %d}]}\n' \
      "$i" "$i" "$i" $((i % 7)) $((i * 3)) $((i % 100)) $((i % 5)) $((i % 3 + 1))
  done
} | tool org.apache.kafka.tools.ConsoleProducer --bootstrap-server "$server" --topic orders \
  --property parse.headers=true --property parse.key=true --property null.marker=null >/dev/null
{
  for i in $(seq 1 40); do
    printf 'level:INFO\tnull\t%s INFO request %d served in %d ms\n' "2026-01-01T10:00:$(printf %02d $((i % 60)))" "$i" $((i * 7 % 90))
  done
} | tool org.apache.kafka.tools.ConsoleProducer --bootstrap-server "$server" --topic app-logs \
  --property parse.headers=true --property parse.key=true --property null.marker=null >/dev/null
{
  for i in $(seq 1 30); do
    printf 'currency:EUR\tpay-%d\t{"payment": %d, "status": "%s", "amount": %d}\n' "$i" "$i" \
      "$([ $((i % 4)) -eq 0 ] && echo failed || echo settled)" $((i * 11))
  done
} | tool org.apache.kafka.tools.ConsoleProducer --bootstrap-server "$server" --topic payments.v1 \
  --property parse.headers=true --property parse.key=true --property null.marker=null >/dev/null

# A group that is behind, and one that has read everything; neither has members now.
tool org.apache.kafka.tools.consumer.group.ConsumerGroupCommand --bootstrap-server "$server" --group billing \
  --topic orders --reset-offsets --to-offset 5 --execute >/dev/null
tool org.apache.kafka.tools.consumer.group.ConsumerGroupCommand --bootstrap-server "$server" --group audit \
  --topic orders --topic app-logs --topic payments.v1 --reset-offsets --to-latest --execute >/dev/null
