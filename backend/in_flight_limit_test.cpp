#include "in_flight_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace ravlin {
namespace {

using namespace std::chrono_literals;

TEST(InFlightLimit, CallsOverTheBoundWaitTheirTurnWhilePlacesComeFree) {
  InFlightLimit limit(2, 300ms);
  std::vector<InFlightLimit::Slot> running;
  running.push_back(*limit.enter("a"));
  running.push_back(*limit.enter("a"));
  // Another cluster is not held up by this one.
  EXPECT_TRUE(limit.enter("b"));

  // Each keeps its place once it has one.
  auto third = std::async(std::launch::async, [&] { return limit.enter("a"); });
  auto fourth = std::async(std::launch::async, [&] { return limit.enter("a"); });
  // The queue is as long as the bound: a fifth call is refused at once.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(limit.enter("a"));
  // Places come free one at a time, each within the patience of the last: both waiting calls
  // get one, though the second waits longer than the patience in all.
  std::this_thread::sleep_for(150ms);
  running.pop_back();
  std::this_thread::sleep_for(200ms);
  running.pop_back();
  EXPECT_TRUE(third.get().has_value());
  EXPECT_TRUE(fourth.get().has_value());
}

TEST(InFlightLimit, AWaitingCallIsRefusedWhenNoPlaceComesFree) {
  InFlightLimit limit(1, 100ms);
  auto held = limit.enter("silent");
  ASSERT_TRUE(held);
  auto waited = std::async(std::launch::async, [&] { return limit.enter("silent").has_value(); });
  EXPECT_FALSE(waited.get());
  // The refused call left nothing behind: once the place is free, a call gets it at once.
  held.reset();
  EXPECT_TRUE(limit.enter("silent"));
}

}  // namespace
}  // namespace ravlin
