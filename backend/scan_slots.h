#pragma once
// A bound on the scans and live tails that run at once in one backend: each holds a consumer
// and a server thread for as long as it runs, so more would slow every other request.
#include <atomic>
#include <memory>

#include "result.h"

namespace ravlin {

class ScanSlots {
 public:
  explicit ScanSlots(int capacity) : capacity_(capacity) {}

  // The slot is given back when the last copy of the answer is destroyed.
  Result<std::shared_ptr<void>> take() {
    int running = running_.fetch_add(1);
    if (running >= capacity_) {
      running_.fetch_sub(1);
      return coded(busy(std::to_string(capacity_) +
                        " searches, exports or live tails are running already; stop one and try "
                        "again."),
                   "scans_busy");
    }
    return std::shared_ptr<void>(nullptr, [this](void*) { running_.fetch_sub(1); });
  }

 private:
  const int capacity_;
  std::atomic<int> running_{0};
};

}  // namespace ravlin
