#include "time_cut.h"

#include <algorithm>
#include <cmath>

namespace ravlin {
namespace {

// Times looked up together in one round trip, and the most round trips one search makes: more
// look-ups cost more than reading a few extra records.
constexpr int kProbesPerRound = 4;
constexpr int kMaxRounds = 5;

std::vector<TopicPartition> partitions_of(const std::string& topic,
                                          const std::vector<PartitionSpan>& spans) {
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

Result<std::vector<TimeCut>> TimeCutFinder::probe(const std::vector<PartitionSpan>& spans,
                                                  const std::vector<int64_t>& times) {
  auto found = lookup_offsets(admin_, partitions_of(topic_, spans), times);
  if (!found) return found.error();
  std::vector<TimeCut> cuts;
  for (size_t i = 0; i < times.size(); ++i) {
    cuts.push_back({times[i], starts_of((*found)[i])});
    probes_[times[i]] = cuts.back();
  }
  return cuts;
}

Result<Done> TimeCutFinder::learn_time_range(const std::vector<PartitionSpan>& spans) {
  auto found = lookup_offsets(admin_, partitions_of(topic_, spans), {kMaxTimestampSpec, 0});
  if (!found) return found.error();
  know_time_range((*found)[0], (*found)[1]);
  return Done{};
}

void TimeCutFinder::know_time_range(const std::map<TopicPartition, OffsetAt>& newest_found,
                                    const std::map<TopicPartition, OffsetAt>& first_found) {
  int64_t oldest = kLatestTime, newest = kEarliestTime;
  for (const auto& [tp, at] : newest_found)
    if (at.offset >= 0 && at.timestamp >= 0) newest = std::max(newest, at.timestamp);
  for (const auto& [tp, at] : first_found)
    if (at.offset >= 0 && at.timestamp >= 0) oldest = std::min(oldest, at.timestamp);
  if (oldest > newest) return;
  // No record lies between the looked-up time and the oldest record found, so that look-up
  // cuts at the oldest time too.
  probes_[oldest] = TimeCut{oldest, starts_of(first_found)};
  time_range_ = {oldest, newest};
}

Result<TimeCut> TimeCutFinder::find(const std::vector<PartitionSpan>& spans, int64_t wanted,
                                    int64_t bound) {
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
    auto cuts = probe(spans, {time});
    if (!cuts) return cuts.error();
    return cuts->front();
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

  for (int round = 0; round < kMaxRounds && hi - lo > 1; ++round) {
    // Where the estimate would reach 1.5x the need if records were spread evenly over the
    // bracket, measured from the side that gives too few; the probes sit at powers of two
    // around it, so bunched records are found within a round or two as well.
    long double share = f_lo == f_hi  ? 0.5L
                        : newest_side ? (1.5L * wanted - f_hi) / (long double)(f_lo - f_hi)
                                      : (1.5L * wanted - f_lo) / (long double)(f_hi - f_lo);
    long double guess = (long double)(hi - lo) * std::clamp(share, 0.0L, 1.0L);
    std::vector<int64_t> times;
    for (int i = 0; i < kProbesPerRound; ++i) {
      long double distance = guess * std::ldexp(1.0L, i - 2);  // guess/4 .. guess*2
      int64_t time = newest_side ? hi - int64_t(distance) : lo + int64_t(distance);
      time = std::clamp(time, lo + 1, hi - 1);
      if (std::find(times.begin(), times.end(), time) == times.end()) times.push_back(time);
    }
    auto cuts = probe(spans, times);
    if (!cuts) return cuts.error();
    // The estimate falls (Newest) or grows (Oldest) with the time: keep the tightest bracket.
    for (const auto& cut : *cuts) {
      int64_t f = estimate(spans, cut);
      if (f >= wanted && f <= 2 * wanted) return cut;
      if ((f < wanted) == newest_side) {
        if (cut.time < hi) hi = cut.time, f_hi = f;
      } else if (cut.time > lo) {
        lo = cut.time, f_lo = f;
      }
    }
  }
  // The side that still gives enough records.
  int64_t time = newest_side ? lo : hi;
  if (newest_side ? time >= bound : (time <= bound || time > newest)) return extreme();
  return known(time);
}

}  // namespace ravlin
