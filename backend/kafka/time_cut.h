#pragma once
// Finds a time that cuts about a wanted number of records out of many partitions, with batched
// offset-for-time look-ups (one round trip each) instead of reading the records.
//
// A cut at time T splits each partition at the first offset whose record's time is T or later
// (Kafka's time index). Counting offsets only estimates records: transaction markers and
// compaction leave gaps, so callers read and count, and ask again when they got too few.
#include <map>

#include "admin_calls.h"

namespace ravlin {

inline constexpr int64_t kEarliestTime = INT64_MIN;  // before every record
inline constexpr int64_t kLatestTime = INT64_MAX;    // after every record

enum class CutDirection {
  Newest,  // reading backwards from the end: the records at or after the cut are wanted
  Oldest,  // reading forwards from `from`: the records before the cut are wanted
};

// The part of a partition not yet read: offsets [from, to), of which at most `room` records
// may still be taken.
struct PartitionSpan {
  int32_t partition = 0;
  int64_t from = 0;
  int64_t to = 0;
  int64_t room = 0;
};

struct TimeCut {
  int64_t time = kLatestTime;
  std::map<int32_t, int64_t> starts;  // per partition, the first offset at or after `time`

  int64_t start_of(const PartitionSpan& span) const;
};

// Not thread-safe; one finder serves one query.
class TimeCutFinder {
 public:
  TimeCutFinder(KafkaClient& admin, std::string topic, CutDirection direction)
      : admin_(admin), topic_(std::move(topic)), direction_(direction) {}

  // A cut beyond `bound` (earlier for Newest, later for Oldest) whose estimate over `spans` is
  // at least `wanted` and, where the times allow, at most about twice that. Returns the
  // extreme cut (everything that is left) when that is small enough or the times say no better.
  Result<TimeCut> find(const std::vector<PartitionSpan>& spans, int64_t wanted, int64_t bound);

  // Saves the finder its first round trip when the caller looked these up with its own:
  // kMaxTimestampSpec, and a time at or before every record still to read.
  void know_time_range(const std::map<TopicPartition, OffsetAt>& newest,
                       const std::map<TopicPartition, OffsetAt>& first_at_or_after);

 private:
  int64_t estimate(const std::vector<PartitionSpan>& spans, const TimeCut& cut) const;
  TimeCut extreme() const;
  // Looks up several times at once: one round trip.
  Result<std::vector<TimeCut>> probe(const std::vector<PartitionSpan>& spans,
                                     const std::vector<int64_t>& times);
  Result<Done> learn_time_range(const std::vector<PartitionSpan>& spans);

  KafkaClient& admin_;
  std::string topic_;
  CutDirection direction_;
  std::map<int64_t, TimeCut> probes_;
  std::optional<std::pair<int64_t, int64_t>> time_range_;  // oldest and newest record time
};

}  // namespace ravlin
