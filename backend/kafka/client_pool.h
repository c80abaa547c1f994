#pragma once
// Kafka clients kept between requests, one set per distinct connection settings: a shared
// admin client (also the producer) and idle consumers lent to one query at a time. Clients
// unused for `idle_expiry` are closed; clients that saw a connection failure are not kept.
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kafka_client.h"

namespace ravlin {

class ClientPool;

// Identifies a cluster by its whole connection settings, passwords included, as a digest that
// holds none of them.
std::string connection_key(const ClusterConnection& connection);

// A consumer lent to one query; goes back to the pool when the lease ends.
class ConsumerLease {
 public:
  ConsumerLease(ClientPool* pool, std::string key, std::unique_ptr<KafkaClient> client)
      : pool_(pool), key_(std::move(key)), client_(std::move(client)) {}
  ConsumerLease(ConsumerLease&&) = default;
  ~ConsumerLease();
  KafkaClient& operator*() const { return *client_; }
  KafkaClient* operator->() const { return client_.get(); }

 private:
  ClientPool* pool_;
  std::string key_;
  std::unique_ptr<KafkaClient> client_;
};

class ClientPool {
 public:
  explicit ClientPool(Millis idle_expiry = Millis(5 * 60 * 1000));
  ~ClientPool();

  Result<std::shared_ptr<KafkaClient>> admin(const ClusterConnection& connection);
  Result<ConsumerLease> consumer(const ClusterConnection& connection);

  // Drops a broken admin client so that the next request builds a fresh one.
  void discard(const ClusterConnection& connection, const std::shared_ptr<KafkaClient>& client);

 private:
  friend class ConsumerLease;
  struct Entry {
    std::shared_ptr<KafkaClient> admin;
    std::vector<std::unique_ptr<KafkaClient>> idle_consumers;
    Clock::time_point last_used;
  };
  void give_back(const std::string& key, std::unique_ptr<KafkaClient> consumer);
  void expire_idle_locked(std::vector<std::shared_ptr<KafkaClient>>& admins,
                          std::vector<std::unique_ptr<KafkaClient>>& consumers);
  void expire_idle();

  Millis idle_expiry_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  // Closes idle clients even when no request comes.
  std::condition_variable stop_reaper_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace ravlin
