#pragma once
// One librdkafka handle with a thread that serves its main queue, so that errors (failed logins,
// TLS failures, unreachable brokers) and delivery reports are seen while a request waits.
//
// Thread-safe: one client serves concurrent requests, except that a Consumer client is used by
// one query at a time (the pool hands it out exclusively).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "authorization.h"
#include "client_settings.h"

namespace ravlin {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How long one Kafka call may take before the request fails.
inline constexpr Millis kKafkaCallTimeout{10000};

class KafkaClient {
 public:
  // What a connection-level error says is wrong; NotSasl, NotKafka and TlsRefused are told apart
  // by librdkafka's text, as they share their error codes with other failures. TlsRefused: the
  // broker ended a TLS connection right after the handshake, before answering anything.
  enum class Problem { None, Login, NotSasl, Tls, TlsRefused, NotKafka, Unreachable, Other };
  static Problem classify(rd_kafka_resp_err_t err, const char* reason, bool over_tls);

  static Result<std::unique_ptr<KafkaClient>> create(const ClusterConnection& connection,
                                                     ClientRole role);
  ~KafkaClient();
  KafkaClient(const KafkaClient&) = delete;
  KafkaClient& operator=(const KafkaClient&) = delete;

  rd_kafka_t* handle() const { return rk_; }
  ClientRole role() const { return role_; }

  // Waits for the result event of an admin call sent to `queue`. Fails early when the client
  // reports a failed login, a TLS failure or that no broker is reachable.
  Result<EventPtr> wait_for_event(rd_kafka_queue_t* queue, Millis timeout);

  // A user-readable reason for a failed call: the connection problem seen last if there is one,
  // else `what` with librdkafka's text for `err`.
  Error failure(const std::string& what, rd_kafka_resp_err_t err) const;

  // For waits that do not go through wait_for_event: a failed login, TLS failure or unreachable
  // cluster reported after `mark` (taken from error_mark() when the wait began).
  uint64_t error_mark() const;
  std::optional<Error> fatal_error_since(uint64_t mark);

  // A client that saw a connection-level failure is not reused.
  bool broken() const { return broken_; }
  void mark_broken() { broken_ = true; }
  // Records that a call succeeded: earlier connection errors no longer count.
  void mark_healthy();
  bool connected_once() const { return connected_once_; }
  // The brokers a description of the cluster named. librdkafka keeps a broker that has left the
  // cluster in its list, and calls that ask every broker (listing groups) then wait for it until
  // they time out; a client that saw a broker leave is therefore not reused.
  void note_brokers(const std::set<int32_t>& ids);

  // Produces one record and waits until the broker acknowledged it. Admin clients only.
  // A null key or value is sent as null; an empty string as zero bytes. Answers the partition
  // and offset the broker stored it at.
  Result<ProducedRecord> produce_and_wait(const std::string& topic, int32_t partition,
                                          const std::string* key, const std::string* value,
                                          HeadersPtr headers);

  // Delivery reports land here; public only for the C callback.
  void on_delivery(const rd_kafka_message_t* message);
  void on_error(rd_kafka_resp_err_t err, const char* reason);

 private:
  KafkaClient(rd_kafka_t* rk, ClientRole role, std::string bootstrap, bool over_tls);
  void serve_main_queue();
  // The connection problem seen since the last success, if any.
  std::optional<Error> connection_problem_locked() const;

  rd_kafka_t* rk_;
  ClientRole role_;
  std::string bootstrap_;
  bool over_tls_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> broken_{false};
  std::atomic<bool> connected_once_{false};
  std::thread poller_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t error_sequence_ = 0;    // bumps with every connection-level error
  uint64_t healthy_sequence_ = 0;  // error_sequence_ at the last success
  // The most telling problem since the last success (see on_error).
  Problem last_problem_ = Problem::None;
  std::string last_reason_;
  std::set<int32_t> brokers_seen_;
};

}  // namespace ravlin
