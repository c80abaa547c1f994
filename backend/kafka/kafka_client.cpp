#include "kafka_client.h"

#include <cstring>

namespace ravlin {
namespace {

struct Delivery {
  bool done = false;
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
};

void delivery_callback(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
  static_cast<KafkaClient*>(opaque)->on_delivery(message);
}

void error_callback(rd_kafka_t*, int err, const char* reason, void* opaque) {
  static_cast<KafkaClient*>(opaque)->on_error(rd_kafka_resp_err_t(err), reason);
}

enum class Problem { None, Login, Tls, Unreachable, Other };

Problem classify(rd_kafka_resp_err_t err) {
  switch (err) {
    case RD_KAFKA_RESP_ERR__AUTHENTICATION:
    case RD_KAFKA_RESP_ERR_SASL_AUTHENTICATION_FAILED:
    case RD_KAFKA_RESP_ERR_ILLEGAL_SASL_STATE:
    case RD_KAFKA_RESP_ERR_UNSUPPORTED_SASL_MECHANISM: return Problem::Login;
    case RD_KAFKA_RESP_ERR__SSL: return Problem::Tls;
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR__RESOLVE: return Problem::Unreachable;
    case RD_KAFKA_RESP_ERR_NO_ERROR: return Problem::None;
    default: return Problem::Other;
  }
}

// Errors after which waiting longer cannot help.
bool ends_the_wait(rd_kafka_resp_err_t err) {
  Problem p = classify(err);
  return p == Problem::Login || p == Problem::Tls || p == Problem::Unreachable;
}

}  // namespace

Result<std::unique_ptr<KafkaClient>> KafkaClient::create(const ClusterConnection& connection,
                                                         ClientRole role) {
  auto conf = make_client_conf(connection, role);
  if (!conf) return conf.error();
  // The client object must exist before librdkafka can call back into it, so it is made
  // first and given its handle afterwards.
  std::unique_ptr<KafkaClient> client(new KafkaClient(nullptr, role, connection.bootstrap_servers));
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

KafkaClient::KafkaClient(rd_kafka_t* rk, ClientRole role, std::string bootstrap)
    : rk_(rk), role_(role), bootstrap_(std::move(bootstrap)) {}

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
  Problem p = classify(err);
  // A broker that rejects our certificate closes the connection with a TLS alert, which
  // librdkafka reports as a plain transport failure.
  if (err == RD_KAFKA_RESP_ERR__TRANSPORT && reason && std::strstr(reason, "SSL routines"))
    p = Problem::Tls;
  if (p == Problem::None) return;
  std::lock_guard lock(mutex_);
  // The follow-up errors of a failed login or handshake (disconnects, "all brokers down")
  // must not hide the failure that caused them.
  Problem previous = error_sequence_ > healthy_sequence_ ? classify(last_error_) : Problem::None;
  bool keep_previous = (previous == Problem::Login || previous == Problem::Tls) &&
                       (p == Problem::Unreachable || p == Problem::Other);
  // "All brokers are down" says less than the connection failure before it ("Connection
  // refused", "Failed to resolve ..."): keep that text, but let the wait end.
  bool keep_reason = err == RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN && previous != Problem::None &&
                     !last_reason_.empty();
  if (keep_previous) {
  } else if (keep_reason) {
    last_error_ = err;
  } else {
    last_error_ = p == Problem::Tls ? RD_KAFKA_RESP_ERR__SSL : err;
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
  delivery->done = true;
  changed_.notify_all();
}

void KafkaClient::mark_healthy() {
  std::lock_guard lock(mutex_);
  healthy_sequence_ = error_sequence_;
  connected_once_ = true;
}

std::string KafkaClient::connection_problem_locked() const {
  if (error_sequence_ <= healthy_sequence_) return {};
  switch (classify(last_error_)) {
    case Problem::Login:
      return "Kafka refused the login: " + last_reason_ +
             ". Check the SASL mechanism, user name and password.";
    case Problem::Tls:
      return "The TLS connection to " + bootstrap_ + " failed: " + last_reason_ +
             ". Check the truststore, the keystore and the server address.";
    case Problem::Unreachable:
    case Problem::Other:
      return "Cannot reach the cluster at " + bootstrap_ + ": " + last_reason_ +
             ". Are the brokers reachable?";
    case Problem::None: break;
  }
  return {};
}

Error KafkaClient::failure(const std::string& what, rd_kafka_resp_err_t err) const {
  std::lock_guard lock(mutex_);
  std::string problem = connection_problem_locked();
  if (!problem.empty()) return unavailable(problem);
  if (err == RD_KAFKA_RESP_ERR__TIMED_OUT || err == RD_KAFKA_RESP_ERR__TRANSPORT)
    return unavailable("Kafka did not answer in time (" + what + "). Are the brokers at " +
                       bootstrap_ + " reachable?");
  if (is_authorization_failure(err)) return authorization_refused(err);
  return internal_error(what + " failed: " + rd_kafka_err2str(err));
}

uint64_t KafkaClient::error_mark() const {
  std::lock_guard lock(mutex_);
  return std::min(error_sequence_, healthy_sequence_);
}

std::optional<Error> KafkaClient::fatal_error_since(uint64_t mark) {
  std::lock_guard lock(mutex_);
  if (error_sequence_ <= mark || !ends_the_wait(last_error_)) return std::nullopt;
  broken_ = true;
  return unavailable(connection_problem_locked());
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
      if (error_sequence_ > seen && ends_the_wait(last_error_)) {
        broken_ = true;
        return unavailable(connection_problem_locked());
      }
    }
    if (Clock::now() >= deadline) {
      broken_ = true;
      return failure("waiting for Kafka", RD_KAFKA_RESP_ERR__TIMED_OUT);
    }
  }
}

Result<Done> KafkaClient::produce_and_wait(const std::string& topic, int32_t partition,
                                           const std::string* key, const std::string* value,
                                           HeadersPtr headers) {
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
  if (err) return failure("Producing the message", err);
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
    return unavailable("Kafka did not acknowledge the message in time. Are the brokers at " +
                       bootstrap_ + " reachable?");
  }
  if (delivery.err) {
    if (is_authorization_failure(delivery.err))
      return authorization_refused(delivery.err, "the topic '" + topic + "'");
    std::string problem = connection_problem_locked();
    if (!problem.empty()) return unavailable(problem);
    return internal_error(std::string("Kafka did not accept the message: ") +
                          rd_kafka_err2str(delivery.err));
  }
  return Done{};
}

}  // namespace ravlin
