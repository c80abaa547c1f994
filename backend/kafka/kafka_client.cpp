#include "kafka_client.h"

#include <cstring>

namespace ravlin {
namespace {

struct Delivery {
  bool done = false;
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
  int32_t partition = RD_KAFKA_PARTITION_UA;
  int64_t offset = RD_KAFKA_OFFSET_INVALID;
};

void delivery_callback(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
  static_cast<KafkaClient*>(opaque)->on_delivery(message);
}

void error_callback(rd_kafka_t*, int err, const char* reason, void* opaque) {
  static_cast<KafkaClient*>(opaque)->on_error(rd_kafka_resp_err_t(err), reason);
}

bool contains(const char* text, const char* part) { return text && std::strstr(text, part); }

}  // namespace

KafkaClient::Problem KafkaClient::classify(rd_kafka_resp_err_t err, const char* reason,
                                           bool over_tls) {
  // A listener without SASL answers the handshake with "illegal SASL state": the login was
  // never looked at, so the fix is the protocol or the port, not the credentials.
  if (err == RD_KAFKA_RESP_ERR_ILLEGAL_SASL_STATE || contains(reason, "SASL state"))
    return Problem::NotSasl;
  // A server that is not Kafka (HTTP, SSH, ...) answers with text whose first bytes read as an
  // absurd frame length, which librdkafka blames on receive.message.max.bytes.
  if (contains(reason, "Invalid response size")) return Problem::NotKafka;
  // One that waits for a request of its own kind (a web server waits for a line) never answers
  // Kafka's first request, although the connection stands.
  if (contains(reason, "timed out in state APIVERSION_QUERY")) return Problem::NotKafka;
  switch (err) {
    case RD_KAFKA_RESP_ERR__AUTHENTICATION:
    case RD_KAFKA_RESP_ERR_SASL_AUTHENTICATION_FAILED:
    case RD_KAFKA_RESP_ERR_UNSUPPORTED_SASL_MECHANISM: return Problem::Login;
    case RD_KAFKA_RESP_ERR__SSL: return Problem::Tls;
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR__RESOLVE: return Problem::Unreachable;
    case RD_KAFKA_RESP_ERR_NO_ERROR: return Problem::None;
    default: break;
  }
  // A broker that rejects our certificate closes the connection with a TLS alert, which
  // librdkafka reports as a plain transport failure.
  if (err == RD_KAFKA_RESP_ERR__TRANSPORT && contains(reason, "SSL routines")) return Problem::Tls;
  // Under TLS 1.3 that refusal comes once the client's side of the handshake is over. When the
  // broker resets the connection before its alert is read, what is left is a transport failure
  // during the first request on the connection, the one for the API versions; a broker that is
  // down or out of reach never gets that far.
  if (over_tls && err == RD_KAFKA_RESP_ERR__TRANSPORT &&
      contains(reason, "in state APIVERSION_QUERY"))
    return Problem::TlsRefused;
  return Problem::Other;
}

namespace {

// Problems after which waiting longer cannot help.
bool ends_the_wait(KafkaClient::Problem p) {
  using P = KafkaClient::Problem;
  return p == P::Login || p == P::NotSasl || p == P::Tls || p == P::TlsRefused ||
         p == P::NotKafka || p == P::Unreachable;
}

// How much a problem tells the user about what to fix. A failed login or handshake is followed
// by disconnects and "all brokers are down", which tell less and must not hide it; a broker's
// own words about a refused handshake tell more than the bare fact that it hung up.
int telling(KafkaClient::Problem p) {
  using P = KafkaClient::Problem;
  switch (p) {
    case P::Login:
    case P::NotSasl:
    case P::Tls:
    case P::NotKafka: return 3;
    case P::TlsRefused: return 2;
    case P::Unreachable:
    case P::Other: return 1;
    case P::None: break;
  }
  return 0;
}

}  // namespace

Result<std::unique_ptr<KafkaClient>> KafkaClient::create(const ClusterConnection& connection,
                                                         ClientRole role) {
  auto conf = make_client_conf(connection, role);
  if (!conf) return conf.error();
  // The client object must exist before librdkafka can call back into it, so it is made
  // first and given its handle afterwards.
  std::unique_ptr<KafkaClient> client(new KafkaClient(
      nullptr, role, connection.bootstrap_servers, connection.security_protocol.ends_with("SSL")));
  rd_kafka_conf_set_opaque(conf->get(), client.get());
  rd_kafka_conf_set_error_cb(conf->get(), error_callback);
  if (role == ClientRole::Admin) rd_kafka_conf_set_dr_msg_cb(conf->get(), delivery_callback);

  char err[512];
  rd_kafka_t* rk = rd_kafka_new(role == ClientRole::Admin ? RD_KAFKA_PRODUCER : RD_KAFKA_CONSUMER,
                                conf->get(), err, sizeof err);
  if (!rk) return bad_request(std::string("Cannot create a Kafka client: ") + err);
  conf->release();  // rd_kafka_new took ownership
  client->rk_ = rk;
  client->poller_ = std::thread([c = client.get()] { c->serve_main_queue(); });
  return client;
}

KafkaClient::KafkaClient(rd_kafka_t* rk, ClientRole role, std::string bootstrap, bool over_tls)
    : rk_(rk), role_(role), bootstrap_(std::move(bootstrap)), over_tls_(over_tls) {}

KafkaClient::~KafkaClient() {
  stopping_ = true;
  if (poller_.joinable()) poller_.join();
  if (!rk_) return;
  if (role_ == ClientRole::Consumer) rd_kafka_consumer_close(rk_);
  rd_kafka_destroy(rk_);
}

void KafkaClient::serve_main_queue() {
  while (!stopping_) rd_kafka_poll(rk_, 100);
}

void KafkaClient::on_error(rd_kafka_resp_err_t err, const char* reason) {
  Problem p = classify(err, reason, over_tls_);
  if (p == Problem::None) return;
  std::lock_guard lock(mutex_);
  // Every error since the last success counts, not only the last one: the answer names the
  // most telling of them.
  Problem previous = error_sequence_ > healthy_sequence_ ? last_problem_ : Problem::None;
  bool keep_previous = telling(previous) > telling(p);
  // "All brokers are down" says less than the connection failure before it ("Connection
  // refused", "Failed to resolve ..."): keep that text, but let the wait end.
  bool keep_reason = err == RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN && previous != Problem::None &&
                     !last_reason_.empty();
  if (keep_previous) {
  } else if (keep_reason) {
    last_problem_ = p;
  } else {
    last_problem_ = p;
    last_reason_ = reason ? reason : rd_kafka_err2str(err);
  }
  ++error_sequence_;
  changed_.notify_all();
}

void KafkaClient::on_delivery(const rd_kafka_message_t* message) {
  auto* delivery = static_cast<Delivery*>(message->_private);
  if (!delivery) return;
  std::lock_guard lock(mutex_);
  delivery->err = message->err;
  delivery->partition = message->partition;
  delivery->offset = message->offset;
  delivery->done = true;
  changed_.notify_all();
}

void KafkaClient::mark_healthy() {
  std::lock_guard lock(mutex_);
  healthy_sequence_ = error_sequence_;
  connected_once_ = true;
}

void KafkaClient::note_brokers(const std::set<int32_t>& ids) {
  std::lock_guard lock(mutex_);
  for (int32_t id : brokers_seen_)
    if (!ids.count(id)) broken_ = true;
  brokers_seen_.insert(ids.begin(), ids.end());
}

std::optional<Error> KafkaClient::connection_problem_locked() const {
  if (error_sequence_ <= healthy_sequence_) return std::nullopt;
  ErrorValues at = on_broker(bootstrap_);
  switch (last_problem_) {
    case Problem::Login:
      return coded(unavailable("Kafka refused the login: " + last_reason_ +
                               ". Check the SASL mechanism, user name and password."),
                   "login_failed", at);
    case Problem::NotSasl:
      return coded(unavailable("The listener at " + bootstrap_ +
                               " does not use SASL, so no login took place (" + last_reason_ +
                               "). Choose the security protocol that listener speaks, or the "
                               "address of the brokers' SASL listener."),
                   "listener_not_sasl", at);
    case Problem::Tls:
      return coded(unavailable("The TLS connection to " + bootstrap_ + " failed: " + last_reason_ +
                               ". Check the truststore, the keystore and the server address."),
                   "tls_failed", at);
    case Problem::TlsRefused:
      return coded(unavailable("The TLS connection to " + bootstrap_ +
                               " failed: the broker hung up right after the TLS handshake, as "
                               "brokers do when they require a client certificate and were given "
                               "none, or one they do not trust. Check the keystore, the truststore "
                               "and the server address."),
                   "tls_failed", at);
    case Problem::NotKafka:
      return coded(unavailable("The server at " + bootstrap_ +
                               " does not speak the Kafka protocol: it took the connection but "
                               "did not answer as a Kafka broker does (is it a web server or "
                               "another service?). Check the host and port of the bootstrap "
                               "servers."),
                   "not_kafka", at);
    case Problem::Unreachable:
    case Problem::Other:
      return coded(unavailable("Cannot reach the cluster at " + bootstrap_ + ": " + last_reason_ +
                               ". Are the brokers reachable?"),
                   "cluster_unreachable", at);
    case Problem::None: break;
  }
  return std::nullopt;
}

Error KafkaClient::failure(const std::string& what, rd_kafka_resp_err_t err) const {
  std::lock_guard lock(mutex_);
  if (auto problem = connection_problem_locked()) return *problem;
  if (err == RD_KAFKA_RESP_ERR__TIMED_OUT || err == RD_KAFKA_RESP_ERR__TRANSPORT)
    return coded(unavailable("Kafka did not answer in time (" + what + "). Are the brokers at " +
                             bootstrap_ + " reachable?"),
                 "timeout", on_broker(bootstrap_));
  if (is_authorization_failure(err)) return authorization_refused(err);
  return internal_error(what + " failed: " + rd_kafka_err2str(err));
}

uint64_t KafkaClient::error_mark() const {
  std::lock_guard lock(mutex_);
  return std::min(error_sequence_, healthy_sequence_);
}

std::optional<Error> KafkaClient::fatal_error_since(uint64_t mark) {
  std::lock_guard lock(mutex_);
  if (error_sequence_ <= mark || !ends_the_wait(last_problem_)) return std::nullopt;
  broken_ = true;
  return connection_problem_locked();
}

Result<EventPtr> KafkaClient::wait_for_event(rd_kafka_queue_t* queue, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  uint64_t seen;
  {
    std::lock_guard lock(mutex_);
    seen = healthy_sequence_;
  }
  while (true) {
    EventPtr event(rd_kafka_queue_poll(queue, 50));
    if (event) return event;
    {
      std::lock_guard lock(mutex_);
      if (error_sequence_ > seen && ends_the_wait(last_problem_)) {
        broken_ = true;
        if (auto problem = connection_problem_locked()) return *problem;
      }
    }
    if (Clock::now() >= deadline) {
      broken_ = true;
      return failure("waiting for Kafka", RD_KAFKA_RESP_ERR__TIMED_OUT);
    }
  }
}

Result<ProducedRecord> KafkaClient::produce_and_wait(const std::string& topic, int32_t partition,
                                                     const std::string* key,
                                                     const std::string* value, HeadersPtr headers) {
  Delivery delivery;
  // An empty value is sent as zero bytes, not as a null value: librdkafka takes a null
  // pointer as null, so the empty string gets a real one.
  static const char kEmpty = 0;
  const char* payload = !value ? nullptr : value->empty() ? &kEmpty : value->data();
  size_t payload_size = value ? value->size() : 0;
  // The argument macros cast without parentheses, so plain variables go in.
  const void* key_bytes = key ? key->data() : nullptr;
  size_t key_size = key ? key->size() : 0;
  rd_kafka_resp_err_t err = rd_kafka_producev(
      rk_, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
      RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_KEY(key_bytes, key_size),
      RD_KAFKA_V_VALUE(const_cast<char*>(payload), payload_size), RD_KAFKA_V_HEADERS(headers.get()),
      RD_KAFKA_V_OPAQUE(&delivery), RD_KAFKA_V_END);
  if (err) return failure("Producing the record", err);
  headers.release();  // the record owns its headers once accepted

  std::unique_lock lock(mutex_);
  // message.timeout.ms bounds the delivery; the extra margin only guards against a lost report.
  bool done =
      changed_.wait_for(lock, kKafkaCallTimeout + Millis(5000), [&] { return delivery.done; });
  if (!done) {
    // The report would otherwise write into a dead stack frame; librdkafka purges it first.
    lock.unlock();
    rd_kafka_purge(rk_, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
    lock.lock();
    changed_.wait(lock, [&] { return delivery.done; });
    return coded(unavailable("Kafka did not acknowledge the record in time. Are the brokers at " +
                             bootstrap_ + " reachable?"),
                 "timeout", on_broker(bootstrap_));
  }
  if (delivery.err) {
    if (is_authorization_failure(delivery.err))
      return authorization_refused(delivery.err, on_topic(topic),
                                   "write records to topic '" + topic + "'");
    if (auto problem = connection_problem_locked()) return *problem;
    return internal_error(std::string("Kafka did not accept the record: ") +
                          rd_kafka_err2str(delivery.err));
  }
  return ProducedRecord{delivery.partition, delivery.offset};
}

}  // namespace ravlin
