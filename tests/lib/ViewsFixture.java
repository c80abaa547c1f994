// Test data for the browser and window suites (views, windows), made with Kafka's own client
// against the test broker.
//
//   java -cp "$RAVLIN_KAFKA_CLI_CLASSPATH" ViewsFixture.java setup <bootstrap> <prefix>
//       creates <prefix>-orders (3 partitions), <prefix>-a-b (2 partitions) and
//       <prefix>-search-target, fills them, and commits offsets for the empty, lagging group
//       <prefix>-lagging. Prints "ready" when everything is visible to other clients.
//   java -cp "$RAVLIN_KAFKA_CLI_CLASSPATH" ViewsFixture.java live <bootstrap> <group> <topic>
//       joins <group>, commits what it reads, prints "joined" once it owns partitions, and keeps
//       polling until its standard input closes.
//   java -cp "$RAVLIN_KAFKA_CLI_CLASSPATH" ViewsFixture.java commit <bootstrap> <group> <topic> <p>=<offset>...
//       commits the offsets for <group> without joining it; prints "committed".

import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.concurrent.atomic.AtomicBoolean;
import org.apache.kafka.clients.admin.Admin;
import org.apache.kafka.clients.admin.NewTopic;
import org.apache.kafka.clients.consumer.KafkaConsumer;
import org.apache.kafka.clients.consumer.OffsetAndMetadata;
import org.apache.kafka.clients.producer.KafkaProducer;
import org.apache.kafka.clients.producer.ProducerRecord;
import org.apache.kafka.common.TopicPartition;
import org.apache.kafka.common.header.internals.RecordHeader;
import org.apache.kafka.common.serialization.ByteArrayDeserializer;
import org.apache.kafka.common.serialization.ByteArraySerializer;

public class ViewsFixture {
  static final long HOUR = 3_600_000L;

  static byte[] utf8(String text) {
    return text == null ? null : text.getBytes(StandardCharsets.UTF_8);
  }

  static void send(KafkaProducer<byte[], byte[]> producer, String topic, int partition, long time,
      String key, byte[] value, String... headers) throws Exception {
    var record = new ProducerRecord<>(topic, partition, time, utf8(key), value);
    for (int i = 0; i + 1 < headers.length; i += 2) {
      record.headers().add(new RecordHeader(headers[i], utf8(headers[i + 1])));
    }
    producer.send(record).get();
  }

  static void setup(String bootstrap, String prefix) throws Exception {
    String orders = prefix + "-orders";
    String dashed = prefix + "-a-b";
    Properties admin = new Properties();
    admin.put("bootstrap.servers", bootstrap);
    try (Admin client = Admin.create(admin)) {
      client.createTopics(List.of(new NewTopic(orders, 3, (short) 1),
          new NewTopic(dashed, 2, (short) 1), new NewTopic(prefix + "-search-target", 1, (short) 1)))
          .all().get();
    }

    Properties props = new Properties();
    props.put("bootstrap.servers", bootstrap);
    props.put("key.serializer", ByteArraySerializer.class.getName());
    props.put("value.serializer", ByteArraySerializer.class.getName());
    props.put("acks", "all");
    long now = System.currentTimeMillis();
    long old = now - 2 * HOUR;
    try (var producer = new KafkaProducer<byte[], byte[]>(props)) {
      // Partition 0: three old records, then two recent ones; all values are JSON.
      for (int i = 0; i < 5; i++) {
        long time = i < 3 ? old + i * 1000L : now - 60_000L + i * 1000L;
        send(producer, orders, 0, time, "order-" + i,
            utf8("{\"n\":" + i + ",\"id\":12345678901234567891,\"items\":[\"a\",\"b\"]}"),
            "source", "fixture", "seq", String.valueOf(i));
      }
      // Partition 1: a long key and value, a bare number, a null key, bytes that are not UTF-8.
      send(producer, orders, 1, old, "k".repeat(30), utf8("v".repeat(100)));
      send(producer, orders, 1, old + 1000, "number", utf8("42"));
      send(producer, orders, 1, now - 30_000L, null, utf8("plain text, not json"));
      var binary = new ProducerRecord<>(orders, 1, now - 20_000L, utf8("binary"),
          new byte[] {(byte) 0xff, (byte) 0xfe, 0x41, 0x00, (byte) 0xc3});
      binary.headers().add(new RecordHeader("raw", new byte[] {(byte) 0x80, 0x41}));
      binary.headers().add(new RecordHeader("text", utf8("fine")));
      // A repeated key and a key holding a NUL byte: both must reach the detail dialog whole.
      binary.headers().add(new RecordHeader("text", utf8("again")));
      binary.headers().add(new RecordHeader("t\u0000ab", utf8("nul")));
      producer.send(binary).get();
      // Partition 2 stays empty.
      for (int p = 0; p < 2; p++) {
        for (int i = 0; i < 4; i++) {
          send(producer, dashed, p, now - 10_000L + i, "ab-" + p + "-" + i, utf8("value " + i));
        }
      }
    }

    // An empty group with committed offsets behind the end: lag without any member.
    try (Admin client = Admin.create(admin)) {
      client.alterConsumerGroupOffsets(prefix + "-lagging", Map.of(
          new TopicPartition(orders, 0), new OffsetAndMetadata(1),
          new TopicPartition(orders, 1), new OffsetAndMetadata(0),
          new TopicPartition(dashed, 0), new OffsetAndMetadata(0),
          new TopicPartition(dashed, 1), new OffsetAndMetadata(2))).all().get();
    }
    System.out.println("ready");
  }

  static void live(String bootstrap, String group, String topic) throws Exception {
    Properties props = new Properties();
    props.put("bootstrap.servers", bootstrap);
    props.put("group.id", group);
    props.put("client.id", group + "-client");
    props.put("auto.offset.reset", "earliest");
    props.put("key.deserializer", ByteArrayDeserializer.class.getName());
    props.put("value.deserializer", ByteArrayDeserializer.class.getName());
    AtomicBoolean stop = new AtomicBoolean(false);
    Thread watcher = new Thread(() -> {
      try {
        while (System.in.read() >= 0) {
        }
      } catch (Exception ignored) {
      }
      stop.set(true);
    });
    watcher.setDaemon(true);
    watcher.start();
    try (var consumer = new KafkaConsumer<byte[], byte[]>(props)) {
      consumer.subscribe(List.of(topic));
      boolean announced = false;
      while (!stop.get()) {
        consumer.poll(Duration.ofMillis(200));
        if (!consumer.assignment().isEmpty()) {
          consumer.commitSync();
          if (!announced) {
            System.out.println("joined");
            System.out.flush();
            announced = true;
          }
        }
      }
    }
  }

  // commit <bootstrap> <group> <topic> <partition>=<offset>...: commits without joining.
  static void commit(String bootstrap, String group, String topic, String[] offsets)
      throws Exception {
    Properties admin = new Properties();
    admin.put("bootstrap.servers", bootstrap);
    var targets = new java.util.HashMap<TopicPartition, OffsetAndMetadata>();
    for (String pair : offsets) {
      String[] parts = pair.split("=");
      targets.put(new TopicPartition(topic, Integer.parseInt(parts[0])),
          new OffsetAndMetadata(Long.parseLong(parts[1])));
    }
    try (Admin client = Admin.create(admin)) {
      client.alterConsumerGroupOffsets(group, targets).all().get();
    }
    System.out.println("committed");
  }

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
      case "setup" -> setup(args[1], args[2]);
      case "commit" -> commit(args[1], args[2], args[3],
          java.util.Arrays.copyOfRange(args, 4, args.length));
      case "live" -> live(args[1], args[2], args[3]);
      default -> throw new IllegalArgumentException("unknown command " + args[0]);
    }
  }
}
