/*
 * Turns a group's samples into one verdict on how its lag moves. For each partition known in the
 * newest sample a starting sample is picked, and the rates are the offset differences between the
 * two over the time between them. The partitions' figures are summed for the group, then a chain
 * of tests names the state, the first match winning. Nothing is kept between calls.
 */
#include "lag_trend.h"

#include <algorithm>
#include <cmath>

namespace ravlin {
namespace {

// Rates below this many records a second count as none: commits come in steps, and a window
// that holds one step more at one end than the other is no trend.
constexpr double kStillRate = 0.05;

bool known(const PartitionSample& s) {
  return s.committed != kUnknownOffset && s.end != kUnknownOffset;
}

const PartitionSample* sample_of(const GroupSample& g, size_t partition) {
  if (partition >= g.partitions.size() || !known(g.partitions[partition])) return nullptr;
  return &g.partitions[partition];
}

// The first sample of `partition` inside the window after which neither offset moved back.
std::optional<size_t> measured_from(const std::deque<GroupSample>& samples, size_t partition,
                                    int64_t window_start) {
  // Samples that don't know the partition are skipped, so a move back is still noticed across such
  // a gap. The later index wins: with a window open since 0 s and a reset first shown at 40 s,
  // measuring starts at 40 s.
  std::optional<size_t> first_in_window, last_move_back;
  const PartitionSample* before = nullptr;
  for (size_t i = 0; i < samples.size(); ++i) {
    const PartitionSample* s = sample_of(samples[i], partition);
    if (!s) continue;
    if (!first_in_window && samples[i].at_ms >= window_start) first_in_window = i;
    if (before && (s->committed < before->committed || s->end < before->end)) last_move_back = i;
    before = s;
  }
  if (!first_in_window || !last_move_back) return first_in_window;
  return std::max(*first_in_window, *last_move_back);
}

}  // namespace

GroupTrend assess_trend(const std::deque<GroupSample>& samples, const TrendWindows& windows) {
  GroupTrend trend;
  if (samples.empty()) return trend;
  const GroupSample& last = samples.back();
  const int64_t window_start = last.at_ms - windows.rate_window_ms;
  bool any_lagging_not_clearing = false;
  int64_t longest_clear = 0;
  int64_t measured = INT64_MAX;
  for (size_t p = 0; p < last.partitions.size(); ++p) {
    PartitionTrend pt;
    const PartitionSample* now = sample_of(last, p);
    if (!now) {
      trend.partitions.push_back(pt);
      continue;
    }
    pt.lag = std::max<int64_t>(0, now->end - now->committed);
    trend.lag += pt.lag;
    auto from = measured_from(samples, p, window_start);
    int64_t span = from ? last.at_ms - samples[*from].at_ms : 0;
    if (span > 0) {
      // Not null: measured_from returns only indexes of samples that know this partition.
      const PartitionSample& first = *sample_of(samples[*from], p);
      double seconds = double(span) / 1000.0;
      pt.consume_rate = double(now->committed - first.committed) / seconds;
      pt.produce_rate = double(now->end - first.end) / seconds;
    }
    // The shortest span speaks for the whole group, so one partition measured for 5 s keeps it
    // below the default 10 s minimum.
    measured = std::min(measured, span);
    double shrink = pt.consume_rate - pt.produce_rate;
    if (pt.lag > 0) {
      if (shrink > kStillRate) {
        // A lag of 6000 shrinking by 100 records a second gives 60000 ms.
        pt.clear_in_ms = int64_t(std::ceil(double(pt.lag) / shrink * 1000.0));
        longest_clear = std::max(longest_clear, *pt.clear_in_ms);
      } else {
        any_lagging_not_clearing = true;
      }
    }
    trend.consume_rate += pt.consume_rate;
    trend.produce_rate += pt.produce_rate;
    trend.partitions.push_back(pt);
  }
  trend.measured_ms = measured == INT64_MAX ? 0 : measured;
  trend.lag_rate = trend.produce_rate - trend.consume_rate;

  if (trend.lag == 0) {
    trend.state = TrendState::CaughtUp;
    return trend;
  }
  // Unknown membership is -1 and goes on to the tests below.
  if (last.members == 0) {
    trend.state = TrendState::NoActiveMembers;
    return trend;
  }
  // A stall: a sample at least `stall_after` old whose committed offsets all equal today's.
  for (size_t i = samples.size(); i-- > 0;) {
    // Walking back from the newest, only the first sample old enough is compared, hence the break.
    // A partition known now but not then counts as moved, which rules out a stall.
    if (last.at_ms - samples[i].at_ms < windows.stall_after_ms) continue;
    bool none_moved = true;
    for (size_t p = 0; p < last.partitions.size() && none_moved; ++p) {
      const PartitionSample* then = sample_of(samples[i], p);
      const PartitionSample* now = sample_of(last, p);
      if (now && (!then || then->committed != now->committed)) none_moved = false;
    }
    if (none_moved) {
      trend.state = TrendState::Stalled;
      return trend;
    }
    break;
  }
  if (trend.measured_ms < windows.min_span_ms) {
    trend.state = TrendState::Collecting;
    return trend;
  }
  if (trend.lag_rate > kStillRate) {
    trend.state = TrendState::FallingBehind;
  } else if (trend.lag_rate < -kStillRate) {
    trend.state = TrendState::CatchingUp;
    // The group is clear only when its slowest partition is, so a single one that isn't shrinking
    // leaves no estimate.
    if (!any_lagging_not_clearing) trend.clear_in_ms = longest_clear;
  } else {
    trend.state = TrendState::KeepingPace;
  }
  return trend;
}

}  // namespace ravlin
