// Writes records with Kafka's own Java producer and its default partitioner, so tests can check
// where that client puts a key. Arguments: bootstrap address, topic, then keys as hex bytes.
// Each key's record has the value "java-<index>"; prints "sent <count>" once all are
// acknowledged.
import java.util.HexFormat;
import java.util.Properties;
import org.apache.kafka.clients.producer.KafkaProducer;
import org.apache.kafka.clients.producer.ProducerRecord;
import org.apache.kafka.common.serialization.ByteArraySerializer;

public class KeyedProducer {
  public static void main(String[] args) throws Exception {
    Properties props = new Properties();
    props.put("bootstrap.servers", args[0]);
    props.put("acks", "all");
    props.put("key.serializer", ByteArraySerializer.class.getName());
    props.put("value.serializer", ByteArraySerializer.class.getName());
    int sent = 0;
    try (KafkaProducer<byte[], byte[]> producer = new KafkaProducer<>(props)) {
      for (int i = 2; i < args.length; i++) {
        byte[] key = HexFormat.of().parseHex(args[i]);
        byte[] value = ("java-" + (i - 2)).getBytes("UTF-8");
        producer.send(new ProducerRecord<>(args[1], key, value)).get();
        sent++;
      }
    }
    System.out.println("sent " + sent);
  }
}
