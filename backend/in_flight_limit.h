#pragma once
// Bounds the calls in flight to one cluster. A cluster that accepts connections and never
// answers holds each call for the whole Kafka timeout; without a bound, a handful of such
// calls would occupy every HTTP worker and delay the health check and every other cluster.
// Thread-safe.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ravlin {

class InFlightLimit {
 public:
  explicit InFlightLimit(int per_key) : per_key_(per_key) {}

  // Held while a call runs; leaving frees its place.
  class Slot {
   public:
    Slot(InFlightLimit* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Slot(Slot&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->leave(key_);
    }

   private:
    InFlightLimit* owner_;
    std::string key_;
  };

  // A place for one more call under `key`, or none while `per_key` calls hold one.
  std::optional<Slot> enter(const std::string& key) {
    std::lock_guard lock(mutex_);
    int& count = in_flight_[key];
    if (count >= per_key_) return std::nullopt;
    ++count;
    return Slot(this, key);
  }

  int per_key() const { return per_key_; }

 private:
  void leave(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = in_flight_.find(key);
    if (it != in_flight_.end() && --it->second <= 0) in_flight_.erase(it);
  }

  const int per_key_;
  std::mutex mutex_;
  std::map<std::string, int> in_flight_;
};

}  // namespace ravlin
