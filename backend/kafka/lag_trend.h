#pragma once
// How a consumer group's lag moves, from a series of samples of its committed offsets and its
// partitions' end offsets: consume and produce rates, a state, and the time to clear the lag.
// Plain arithmetic on what the sampler kept; no Kafka calls.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ravlin {

inline constexpr int64_t kUnknownOffset = -1;

struct PartitionSample {
  int64_t committed = kUnknownOffset;
  int64_t end = kUnknownOffset;
};

// One look at a group. `partitions` follow the order of the sampler's partition list for the
// group; a sample taken before a partition was first seen is shorter.
struct GroupSample {
  int64_t at_ms = 0;  // milliseconds on a clock that only moves forward
  int members = -1;   // -1: not known
  std::vector<PartitionSample> partitions;
  uint64_t member_digest = 0;  // of the member ids; meaningful when `members` is known
  bool reset_noted = false;    // offsets were reset through this backend since the sample before
};

enum class TrendState {
  Collecting,       // too few samples yet to say how the lag moves
  CaughtUp,         // no lag
  CatchingUp,       // the lag shrinks
  KeepingPace,      // consumed as fast as produced: the lag neither grows nor shrinks
  FallingBehind,    // the lag grows
  Stalled,          // lag, and no committed offset moved for `stall_after`
  NoActiveMembers,  // lag, and no member to consume it
};

struct TrendWindows {
  int64_t rate_window_ms = 60'000;  // rates are measured over the samples of this long
  int64_t stall_after_ms = 30'000;  // no commit for this long with lag is a stall
  // Samples must span at least this long before rates are said.
  int64_t min_span_ms = 10'000;
};

struct PartitionTrend {
  int64_t lag = 0;
  double consume_rate = 0;  // records per second
  double produce_rate = 0;
  std::optional<int64_t> clear_in_ms;  // none: not clearing (or nothing measured)
};

struct GroupTrend {
  TrendState state = TrendState::Collecting;
  int64_t lag = 0;
  double consume_rate = 0;  // records per second, over the group's partitions
  double produce_rate = 0;
  double lag_rate = 0;  // produce minus consume: how fast the lag grows (negative: shrinks)
  // Catching up: when the last lagging partition clears at its own rate; none when one of them
  // does not clear.
  std::optional<int64_t> clear_in_ms;
  int64_t measured_ms = 0;  // the span the rates were measured over
  std::vector<PartitionTrend> partitions;
};

// `samples` oldest first. A committed or end offset that moved backwards (a reset, a topic
// made anew) starts that partition's measurement again after the move.
GroupTrend assess_trend(const std::deque<GroupSample>& samples, const TrendWindows& windows = {});

inline const char* trend_state_name(TrendState state) {
  switch (state) {
    case TrendState::Collecting: return "collecting";
    case TrendState::CaughtUp: return "caughtUp";
    case TrendState::CatchingUp: return "catchingUp";
    case TrendState::KeepingPace: return "keepingPace";
    case TrendState::FallingBehind: return "fallingBehind";
    case TrendState::Stalled: return "stalled";
    case TrendState::NoActiveMembers: return "noActiveMembers";
  }
  return "collecting";
}

}  // namespace ravlin
