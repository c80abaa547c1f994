/*
 * Hands out Kafka clients from a map keyed by a digest of the connection settings, and closes
 * those of entries that nobody asked for lately. A request looks under the mutex for a kept client
 * and otherwise creates one with the mutex released, so a slow cluster does not hold up the
 * others. Consumers come back through the lease's destructor, while a background thread runs the
 * expiry. Leases hold a plain pointer to the pool, so the pool must outlive them.
 */
#include "client_pool.h"

#include <openssl/evp.h>

namespace ravlin {
namespace {

constexpr size_t kMaxIdleConsumers = 4;

}  // namespace

std::string connection_key(const ClusterConnection& c) {
  std::string text;
  // Each value is preceded by its length so that neighbours cannot run together: "ab","c" gives
  // 2:ab1:c, but "a","bc" gives 1:a2:bc.
  for (const std::string* s :
       {&c.bootstrap_servers, &c.security_protocol, &c.sasl_mechanism, &c.sasl_username,
        &c.sasl_password, &c.truststore_location, &c.truststore_password, &c.keystore_location,
        &c.keystore_password}) {
    text += std::to_string(s->size());
    text += ':';
    text += *s;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

ClientPool::ClientPool(Millis idle_expiry) : idle_expiry_(idle_expiry) {
  reaper_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // Waking every quarter of the expiry bounds the delay: with five minutes, a pass runs about
    // every 75 seconds.
    while (!stop_reaper_.wait_for(lock, idle_expiry_ / 4, [this] { return stopping_; })) {
      // expire_idle takes the same non-recursive mutex itself.
      lock.unlock();
      expire_idle();
      lock.lock();
    }
  });
}

ClientPool::~ClientPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_reaper_.notify_all();
  reaper_.join();
}

void ClientPool::expire_idle() {
  // Expired clients are closed outside the lock: closing one can take a moment.
  std::vector<std::shared_ptr<KafkaClient>> admins;
  std::vector<std::unique_ptr<KafkaClient>> consumers;
  // Declared after the vectors, so it is destroyed first and the clients close with the mutex
  // free.
  std::lock_guard lock(mutex_);
  expire_idle_locked(admins, consumers);
}

ConsumerLease::~ConsumerLease() {
  // A lease that was moved from has a null client and returns nothing.
  if (pool_ && client_) pool_->give_back(key_, std::move(client_));
}

void ClientPool::expire_idle_locked(std::vector<std::shared_ptr<KafkaClient>>& admins,
                                    std::vector<std::unique_ptr<KafkaClient>>& consumers) {
  auto now = Clock::now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Only admin() and consumer() renew last_used; returning a consumer does not.
    if (now - it->second.last_used < idle_expiry_) {
      ++it;
      continue;
    }
    admins.push_back(std::move(it->second.admin));
    for (auto& c : it->second.idle_consumers) consumers.push_back(std::move(c));
    it = entries_.erase(it);
  }
}

Result<std::shared_ptr<KafkaClient>> ClientPool::admin(const ClusterConnection& connection) {
  std::string key = connection_key(connection);
  {
    std::lock_guard lock(mutex_);
    auto& entry = entries_[key];
    entry.last_used = Clock::now();
    if (entry.admin && !entry.admin->broken()) return entry.admin;
  }
  auto created = KafkaClient::create(connection, ClientRole::Admin);
  if (!created) return created.error();
  std::shared_ptr<KafkaClient> client = std::move(*created);
  std::lock_guard lock(mutex_);
  // Looked up again because the entry may have been erased while the mutex was free.
  auto& entry = entries_[key];
  // Another request may have made one meanwhile; keep the first so both share it.
  if (entry.admin && !entry.admin->broken()) return entry.admin;
  entry.admin = client;
  return client;
}

void ClientPool::discard(const ClusterConnection& connection,
                         const std::shared_ptr<KafkaClient>& client) {
  std::shared_ptr<KafkaClient> dropped;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(connection_key(connection));
  // Compares pointers, so a replacement made meanwhile by another request stays.
  if (it != entries_.end() && it->second.admin == client) dropped = std::move(it->second.admin);
}

Result<ConsumerLease> ClientPool::consumer(const ClusterConnection& connection) {
  std::string key = connection_key(connection);
  {
    std::lock_guard lock(mutex_);
    auto& entry = entries_[key];
    entry.last_used = Clock::now();
    if (!entry.idle_consumers.empty()) {
      auto client = std::move(entry.idle_consumers.back());
      entry.idle_consumers.pop_back();
      return ConsumerLease(this, key, std::move(client));
    }
  }
  auto created = KafkaClient::create(connection, ClientRole::Consumer);
  if (!created) return created.error();
  return ConsumerLease(this, key, std::move(*created));
}

void ClientPool::give_back(const std::string& key, std::unique_ptr<KafkaClient> consumer) {
  if (consumer->broken()) return;
  // Clears the assignment so that the next query does not inherit this one's partitions.
  rd_kafka_assign(consumer->handle(), nullptr);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // The entry may have expired during the loan; the consumer is then closed, after the lock is
  // released.
  if (it == entries_.end() || it->second.idle_consumers.size() >= kMaxIdleConsumers) return;
  it->second.idle_consumers.push_back(std::move(consumer));
}

}  // namespace ravlin
