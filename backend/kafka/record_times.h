#pragma once
// The times of the records at given offsets, for measuring how far behind a consumer group is in
// time: one small read of each partition, all partitions of a call read together by one consumer.
#include <map>
#include <set>

#include "admin_calls.h"

namespace ravlin {

struct RecordTime {
  int64_t offset = -1;     // the record found: the first at or after the offset asked
  int64_t timestamp = -1;  // milliseconds since the Unix epoch
  TimestampKind kind = TimestampKind::Unknown;
};

// For each partition, the offsets whose record times are wanted and the partition's end offset.
struct OffsetsToTime {
  std::set<int64_t> offsets;
  int64_t end = 0;
};

// For each asked offset below its partition's end: the time of the first record at or after it
// (transaction markers and compacted-away offsets hold none). Offsets close together in one
// partition are read in one range; a partition's far-apart offsets are read in later rounds.
// Offsets not answered within `deadline` are left out, as are those of a partition that has
// nothing left before its end. Fails as read_ranges does (a topic this login may not read, an
// unreachable cluster).
using RecordTimes = std::map<TopicPartition, std::map<int64_t, RecordTime>>;
Result<RecordTimes> record_times_at(KafkaClient& consumer,
                                    const std::map<TopicPartition, OffsetsToTime>& wanted,
                                    Clock::time_point deadline);

// The age of a record in milliseconds at `now_ms`: negative where its time lies in the future
// (a producer whose clock is ahead).
inline int64_t age_at(int64_t now_ms, const RecordTime& record) {
  return now_ms - record.timestamp;
}

int64_t wall_clock_ms();

// The record found for `offset` of `tp`, or null.
const RecordTime* time_at(const RecordTimes& times, const TopicPartition& tp, int64_t offset);

// Fills each lagging partition's record time and age from `times` (found for its committed
// offset), and the group's worst; partitions without lag stay empty.
void fill_time_lag(GroupDescription& group, const RecordTimes& times, int64_t now_ms);

}  // namespace ravlin
