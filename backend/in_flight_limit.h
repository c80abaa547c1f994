#pragma once
// Bounds the calls in flight to one cluster. A cluster that accepts connections and never
// answers holds each call for the whole Kafka timeout; without a bound, a handful of such
// calls would occupy every HTTP worker and delay the health check and every other cluster.
//
// A call that finds every place taken waits in a short queue as long as places keep coming
// free (a busy but answering cluster), so a burst of reads is served in turn rather than
// refused; it is refused when no place has come free for `patience` (a cluster that does not
// answer) or when as many calls already wait as may run. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ravlin {

class InFlightLimit {
 public:
  // The patience outlasts a long read on a busy machine (a few seconds), which is a cluster that
  // answers; the calls running on a cluster that does not answer hold their places for the whole
  // Kafka timeout (10 s), so the waiting ones are still refused before that.
  explicit InFlightLimit(int per_key,
                         std::chrono::milliseconds patience = std::chrono::milliseconds(5000))
      : per_key_(per_key), patience_(patience) {}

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

  // A place for one more call under `key`, waiting for one while the calls ahead keep
  // finishing; none when the queue is full or no place came free for `patience`.
  std::optional<Slot> enter(const std::string& key) {
    std::unique_lock lock(mutex_);
    Calls& calls = calls_[key];  // stays put while this call waits: it is not erased meanwhile
    if (calls.running >= per_key_) {
      if (calls.waiting >= per_key_) return std::nullopt;
      ++calls.waiting;
      uint64_t freed_seen = calls.freed;
      auto give_up = std::chrono::steady_clock::now() + patience_;
      while (calls.running >= per_key_) {
        bool timed_out = freed_.wait_until(lock, give_up) == std::cv_status::timeout;
        if (calls.freed != freed_seen) {
          freed_seen = calls.freed;
          give_up = std::chrono::steady_clock::now() + patience_;
        } else if (timed_out && calls.running >= per_key_) {
          --calls.waiting;
          return std::nullopt;
        }
      }
      --calls.waiting;
    }
    ++calls.running;
    return Slot(this, key);
  }

  int per_key() const { return per_key_; }

 private:
  struct Calls {
    int running = 0;
    int waiting = 0;
    uint64_t freed = 0;  // places given back so far: waiting calls see the cluster answer
  };

  void leave(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(key);
    if (it == calls_.end()) return;
    --it->second.running;
    ++it->second.freed;
    if (it->second.running <= 0 && it->second.waiting == 0) calls_.erase(it);
    freed_.notify_all();
  }

  const int per_key_;
  const std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, Calls> calls_;
};

}  // namespace ravlin
