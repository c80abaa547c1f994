#include "lag_history.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ravlin {
namespace {

const PartitionSample* known_at(const GroupSample& g, size_t partition) {
  if (partition >= g.partitions.size()) return nullptr;
  const PartitionSample& s = g.partitions[partition];
  return s.committed == kUnknownOffset || s.end == kUnknownOffset ? nullptr : &s;
}

struct PartitionSeries {
  std::vector<std::optional<int64_t>> lag, time_lag_ms;
};

// The record at the committed offset was written when the end offset first passed it; between
// two samples, the moment is interpolated from how far the end moved. The first sample that
// shows the end past it is found by a pointer that only moves forward while the committed
// offset does, so a partition costs one pass over the samples.
PartitionSeries series_of(const std::deque<GroupSample>& samples, size_t p) {
  PartitionSeries out;
  out.lag.resize(samples.size());
  out.time_lag_ms.resize(samples.size());
  size_t crossed = 0;
  int64_t previous_committed = -1;
  for (size_t i = 0; i < samples.size(); ++i) {
    const PartitionSample* now = known_at(samples[i], p);
    if (!now) continue;
    out.lag[i] = std::max<int64_t>(0, now->end - now->committed);
    if (now->end <= now->committed) {
      out.time_lag_ms[i] = 0;
      previous_committed = now->committed;
      continue;
    }
    if (now->committed < previous_committed) crossed = 0;
    previous_committed = now->committed;
    while (crossed < i) {
      const PartitionSample* s = known_at(samples[crossed], p);
      if (s && s->end > now->committed) break;
      ++crossed;
    }
    // Crossed before the first sample that knew this partition: the moment is not known.
    const PartitionSample* after = known_at(samples[crossed], p);
    const PartitionSample* before = nullptr;
    size_t b = crossed;
    while (b > 0 && !before) before = known_at(samples[--b], p);
    if (!after || !before || before->end > now->committed) continue;
    double fraction = double(now->committed + 1 - before->end) / double(after->end - before->end);
    double written_at =
        double(samples[b].at_ms) + fraction * double(samples[crossed].at_ms - samples[b].at_ms);
    out.time_lag_ms[i] = std::max<int64_t>(0, std::llround(double(samples[i].at_ms) - written_at));
  }
  return out;
}

}  // namespace

LagHistory lag_history(const std::deque<GroupSample>& samples, size_t max_partitions) {
  LagHistory history;
  if (samples.empty()) return history;
  size_t n = samples.size();
  size_t partition_count = samples.back().partitions.size();
  history.lag.assign(n, 0);
  history.time_lag_ms.assign(n, 0);
  std::vector<bool> time_unknown(n, false);
  std::vector<PartitionSeries> all;
  all.reserve(partition_count);
  for (size_t p = 0; p < partition_count; ++p) {
    all.push_back(series_of(samples, p));
    for (size_t i = 0; i < n; ++i) {
      const auto& lag = all.back().lag[i];
      if (!lag) continue;
      history.lag[i] += *lag;
      const auto& behind = all.back().time_lag_ms[i];
      if (behind)
        history.time_lag_ms[i] = std::max(*history.time_lag_ms[i], *behind);
      else if (*lag > 0)
        time_unknown[i] = true;  // the worst partition may be the one not known
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (time_unknown[i]) history.time_lag_ms[i].reset();

  // The partitions with the most lag now: a chart of thousands of lines says nothing.
  std::vector<size_t> order(partition_count);
  std::iota(order.begin(), order.end(), 0);
  auto lag_now = [&](size_t p) { return all[p].lag.back().value_or(-1); };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return lag_now(a) > lag_now(b); });
  if (order.size() > max_partitions) {
    history.partitions_left_out = order.size() - max_partitions;
    order.resize(max_partitions);
  }
  std::sort(order.begin(), order.end());
  for (size_t p : order)
    history.partitions.push_back({p, std::move(all[p].lag), std::move(all[p].time_lag_ms)});

  for (size_t i = 1; i < n; ++i) {
    const GroupSample &before = samples[i - 1], &now = samples[i];
    bool moved_back = now.reset_noted;
    for (size_t p = 0; p < now.partitions.size() && !moved_back; ++p) {
      const PartitionSample *a = known_at(before, p), *b = known_at(now, p);
      moved_back = a && b && b->committed < a->committed;
    }
    if (moved_back) history.marks.push_back({i, HistoryMark::Kind::Reset, now.members});
    if (before.members >= 0 && now.members >= 0 && before.member_digest != now.member_digest)
      history.marks.push_back({i, HistoryMark::Kind::Members, now.members});
  }
  return history;
}

}  // namespace ravlin
