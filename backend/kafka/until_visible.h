#pragma once
// Kafka answers a change before every broker shows it. A change answers the page only once a
// following read sees it, so that the page's next read agrees.
#include <thread>

#include "kafka_client.h"

namespace ravlin {

// Asks `seen` (returning Result<bool>) until it answers true or fails, for at most `limit`;
// past that, fails with `late` as the message.
template <class Seen>
Result<Done> until_visible(Seen&& seen, const std::string& late, Millis limit = Millis(10000)) {
  auto deadline = Clock::now() + limit;
  while (true) {
    Result<bool> now = seen();
    if (!now) return now.error();
    if (*now) return Done{};
    if (Clock::now() >= deadline) return internal_error(late);
    std::this_thread::sleep_for(Millis(100));
  }
}

}  // namespace ravlin
