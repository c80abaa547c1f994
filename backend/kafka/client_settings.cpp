#include "client_settings.h"

#include <string>

#include "ssl_stores.h"

namespace ravlin {
namespace {

class ConfBuilder {
 public:
  ConfBuilder() : conf_(rd_kafka_conf_new()) {}

  ConfBuilder& set(const char* name, const std::string& value) {
    if (!failure_.empty()) return *this;
    char err[512];
    if (rd_kafka_conf_set(conf_.get(), name, value.c_str(), err, sizeof err) != RD_KAFKA_CONF_OK)
      failure_ = std::string("Invalid client setting ") + name + ": " + err;
    return *this;
  }

  Result<ConfPtr> build() {
    if (!failure_.empty()) return bad_request(failure_);
    return std::move(conf_);
  }

 private:
  ConfPtr conf_;
  std::string failure_;
};

bool has_text(const std::string& s) { return s.find_first_not_of(" \t") != std::string::npos; }

}  // namespace

Result<ConfPtr> make_client_conf(const ClusterConnection& c, ClientRole role) {
  ConfBuilder b;
  b.set("bootstrap.servers", c.bootstrap_servers)
      .set("client.id", "ravlin")
      .set("security.protocol", c.security_protocol)
      .set("socket.connection.setup.timeout.ms", "8000")
      .set("socket.timeout.ms", "10000")
      .set("reconnect.backoff.max.ms", "2000")
      .set("topic.metadata.refresh.interval.ms", "60000")
      // A broker that refuses the client's certificate under TLS 1.3 may reset the connection
      // before its alert can be read; librdkafka then reports that closed connection only when
      // this is on, and otherwise nothing but "all brokers are down". Connections that a broker
      // ends for being idle stay unreported either way.
      .set("log.connection.close", "true")
      .set("log_level", "4");

  if (c.security_protocol.starts_with("SASL_")) {
    b.set("sasl.mechanisms", c.sasl_mechanism)
        .set("sasl.username", c.sasl_username)
        .set("sasl.password", c.sasl_password);
  }
  if (c.security_protocol.ends_with("SSL")) {
    if (has_text(c.truststore_location)) {
      auto ca = read_truststore_pem(c.truststore_location, c.truststore_password);
      if (!ca) return ca.error();
      b.set("ssl.ca.pem", *ca);
    } else {
      b.set("ssl.ca.location", "probe");
    }
    if (has_text(c.keystore_location)) {
      auto identity = read_keystore_pem(c.keystore_location, c.keystore_password);
      if (!identity) return identity.error();
      b.set("ssl.certificate.pem", identity->certificate_pem).set("ssl.key.pem", identity->key_pem);
    }
  }

  if (role == ClientRole::Admin) {
    // Reading committed offsets crashes a client without a group id; this one is never joined.
    b.set("group.id", "ravlin-admin-never-joined")
        .set("acks", "all")
        .set("message.timeout.ms", "10000")
        .set("linger.ms", "0")
        // Keyed records land where the Java client would put them.
        .set("partitioner", "murmur2_random");
  } else {
    // Assigning partitions needs a group id even though this group is never joined or committed.
    b.set("group.id", "ravlin-reader-never-joined")
        .set("enable.partition.eof", "true")
        .set("enable.auto.commit", "false")
        .set("enable.auto.offset.store", "false")
        .set("isolation.level", "read_uncommitted")
        .set("auto.offset.reset", "earliest")
        .set("fetch.wait.max.ms", "100")
        // A query needs at most 1000 records per partition: keep the read-ahead small.
        .set("queued.max.messages.kbytes", "8192")
        .set("fetch.max.bytes", "8388608")
        // Per partition and fetch: at least the producers' largest batch (a MiB by default).
        // The broker hands out whole batches and sends a batch larger than this only for the
        // first partition of an answer, so a smaller size made a read of the last records of
        // many partitions cost one round trip per partition (seconds over 500 partitions).
        .set("fetch.message.max.bytes", "1048576")
        // When the capped queue is full, fetch again as soon as it drains instead of after the
        // default second: a read must never sit idle.
        .set("fetch.queue.backoff.ms", "5");
  }
  return b.build();
}

}  // namespace ravlin
