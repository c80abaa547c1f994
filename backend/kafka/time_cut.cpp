#include "time_cut.h"

#include <algorithm>

namespace ravlin {
namespace {

// More look-ups than this cost more than reading a few extra records.
constexpr int kMaxProbes = 12;

std::vector<TopicPartition> partitions_of(const std::string& topic, const std::vector<PartitionSpan>& spans) {
  std::vector<TopicPartition> out;
  for (const auto& s : spans) out.push_back({topic, s.partition});
  return out;
}

std::map<int32_t, int64_t> starts_of(const std::map<TopicPartition, OffsetAt>& found) {
  std::map<int32_t, int64_t> starts;
  // -1: no record that recent in this partition.
  for (const auto& [tp, at] : found) starts[tp.partition] = at.offset < 0 ? kLatestTime : at.offset;
  return starts;
}

}  // namespace

int64_t TimeCut::start_of(const PartitionSpan& span) const {
  if (time == kEarliestTime) return kEarliestTime;
  if (time == kLatestTime) return kLatestTime;
  auto it = starts.find(span.partition);
  return it == starts.end() ? kLatestTime : it->second;
}

int64_t TimeCutFinder::estimate(const std::vector<PartitionSpan>& spans, const TimeCut& cut) const {
  int64_t total = 0;
  for (const auto& s : spans) {
    int64_t start = cut.start_of(s);
    if (direction_ == CutDirection::Newest)
      total += std::max<int64_t>(0, s.to - std::max({s.from, s.to - s.room, start}));
    else
      total += std::min(s.room, std::max<int64_t>(0, std::min(s.to, start) - s.from));
  }
  return total;
}

TimeCut TimeCutFinder::extreme() const {
  return {direction_ == CutDirection::Newest ? kEarliestTime : kLatestTime, {}};
}

Result<TimeCut> TimeCutFinder::probe(const std::vector<PartitionSpan>& spans, int64_t time) {
  auto found = lookup_offsets(admin_, partitions_of(topic_, spans), {time});
  if (!found) return found.error();
  TimeCut cut{time, starts_of(found->front())};
  probes_[time] = cut;
  return cut;
}

Result<Done> TimeCutFinder::learn_time_range(const std::vector<PartitionSpan>& spans) {
  auto found = lookup_offsets(admin_, partitions_of(topic_, spans), {kMaxTimestampSpec, 0});
  if (!found) return found.error();
  int64_t oldest = kLatestTime, newest = kEarliestTime;
  for (const auto& [tp, at] : (*found)[0])
    if (at.offset >= 0 && at.timestamp >= 0) newest = std::max(newest, at.timestamp);
  for (const auto& [tp, at] : (*found)[1])
    if (at.offset >= 0 && at.timestamp >= 0) oldest = std::min(oldest, at.timestamp);
  if (oldest > newest) return Done{};
  // No record lies between time 0 and the oldest time, so the look-up at 0 cuts there too.
  probes_[oldest] = TimeCut{oldest, starts_of((*found)[1])};
  time_range_ = {oldest, newest};
  return Done{};
}

Result<TimeCut> TimeCutFinder::find(const std::vector<PartitionSpan>& spans, int64_t wanted, int64_t bound) {
  const bool newest_side = direction_ == CutDirection::Newest;
  if (wanted <= 0) {
    auto it = probes_.find(bound);
    return it != probes_.end() ? it->second : extreme();
  }
  if (estimate(spans, extreme()) <= 2 * wanted) return extreme();
  // A cluster that cannot look up the newest time (older than Kafka 3.0) reads what is left.
  if (!time_range_ && !learn_time_range(spans)) return extreme();
  if (!time_range_) return extreme();
  auto [oldest, newest] = *time_range_;

  auto known = [&](int64_t time) -> Result<TimeCut> {
    if (time > newest) return TimeCut{time, {}};  // after every record: starts past every end
    auto it = probes_.find(time);
    if (it != probes_.end()) return it->second;
    return probe(spans, time);
  };
  int64_t lo = newest_side ? oldest : std::max(bound, oldest);
  int64_t hi = newest_side ? std::min(bound, newest + 1) : newest + 1;
  if (lo >= hi) return extreme();
  // Reading forwards, the spans begin at the last cut: nothing lies before `lo` any more.
  int64_t f_lo = 0;
  if (newest_side) {
    auto lo_cut = known(lo);
    if (!lo_cut) return lo_cut.error();
    f_lo = estimate(spans, *lo_cut);
  }
  auto hi_cut = known(hi);
  if (!hi_cut) return hi_cut.error();
  int64_t f_hi = estimate(spans, *hi_cut);
  if ((newest_side ? f_lo : f_hi) < wanted) return extreme();

  const long double target = 1.5L * wanted;
  bool bisect_next = false;
  for (int probes = 0; probes < kMaxProbes && hi - lo > 1; ++probes) {
    long double fraction = 0.5L;
    if (!bisect_next && f_lo != f_hi)
      fraction = newest_side ? 1.0L - (target - f_hi) / (long double)(f_lo - f_hi)
                             : (target - f_lo) / (long double)(f_hi - f_lo);
    int64_t time = lo + int64_t((long double)(hi - lo) * std::clamp(fraction, 0.0L, 1.0L));
    time = std::clamp(time, lo + 1, hi - 1);
    auto cut = probe(spans, time);
    if (!cut) return cut.error();
    int64_t f = estimate(spans, *cut);
    if (f >= wanted && f <= 2 * wanted) return *cut;
    int64_t before = hi - lo;
    if ((f < wanted) == newest_side) {
      hi = time;
      f_hi = f;
    } else {
      lo = time;
      f_lo = f;
    }
    // Interpolation crawls when records bunch at one end; halving then keeps the steps few.
    bisect_next = !bisect_next && (hi - lo) * 2 > before;
  }
  // The side that still gives enough records.
  int64_t time = newest_side ? lo : hi;
  if (newest_side ? time >= bound : (time <= bound || time > newest)) return extreme();
  return known(time);
}

}  // namespace ravlin
