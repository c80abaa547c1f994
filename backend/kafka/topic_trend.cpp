/*
 * Turns a series of end-offset samples into write rates and keeps no state between calls.
 * assess_topic first computes a rate for each pair of neighbours, then walks back from the newest
 * sample to find the window and adds up each partition's growth in it. Both passes go through
 * written, so unknown ends and ends that moved back are treated alike.
 */
#include "topic_trend.h"

#include <algorithm>

namespace ravlin {
namespace {

// Samples taken before partitions were added are shorter than later ones; the missing places read
// as unknown.
int64_t end_at(const TopicSample& s, size_t p) {
  return p < s.ends.size() ? s.ends[p] : kUnknownOffset;
}

// Records written to partition `p` between two samples; none when either end is unknown.
std::optional<int64_t> written(const TopicSample& before, const TopicSample& now, size_t p) {
  int64_t a = end_at(before, p), b = end_at(now, p);
  if (a == kUnknownOffset || b == kUnknownOffset) return std::nullopt;
  return std::max<int64_t>(0, b - a);
}

}  // namespace

TopicTrend assess_topic(const std::deque<TopicSample>& samples, int64_t window_ms) {
  TopicTrend trend;
  if (samples.empty()) return trend;
  trend.rate.resize(samples.size());
  for (size_t i = 1; i < samples.size(); ++i) {
    int64_t span = samples[i].at_ms - samples[i - 1].at_ms;
    // Two samples with the same time leave the rate empty, which also avoids dividing by zero.
    if (span <= 0) continue;
    int64_t records = 0;
    bool any = false;
    for (size_t p = 0; p < samples[i].ends.size(); ++p)
      if (auto w = written(samples[i - 1], samples[i], p)) {
        records += *w;
        any = true;
      }
    if (any) trend.rate[i] = double(records) * 1000.0 / double(span);
  }
  const TopicSample& last = samples.back();
  // With samples every 1000 ms up to 4000 and a window of 2000, the walk takes in 3000 and 2000
  // and stops before 1000, which is 3000 ms away.
  size_t first = samples.size() - 1;
  while (first > 0 && last.at_ms - samples[first - 1].at_ms <= window_ms) --first;
  trend.measured_ms = last.at_ms - samples[first].at_ms;
  trend.partition_rates.assign(last.ends.size(), 0);
  if (trend.measured_ms <= 0) return trend;
  for (size_t p = 0; p < last.ends.size(); ++p) {
    int64_t records = 0;
    // Unknown steps add nothing, but their time stays in the divisor. Ends of 20, 30 and 2 over
    // 2000 ms give 10 + 0 records, a rate of 5.
    for (size_t i = first + 1; i < samples.size(); ++i)
      records += written(samples[i - 1], samples[i], p).value_or(0);
    trend.partition_rates[p] = double(records) * 1000.0 / double(trend.measured_ms);
    trend.produce_rate += trend.partition_rates[p];
  }
  return trend;
}

}  // namespace ravlin
