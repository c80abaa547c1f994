/*
 * Finds the time of the first record at or after given offsets and turns those times into a
 * consumer group's lag in milliseconds. The asked offsets are first cut into rounds of short
 * spans, then each round is one `read_ranges` call whose callback fills the result map as records
 * arrive. All rounds share one deadline, so later ones get only the time left. Filling in a group
 * is a separate step that reads nothing from Kafka: it looks up each committed offset in the
 * finished map.
 */
#include "record_times.h"

#include <chrono>

#include "range_reader.h"

namespace ravlin {
namespace {

// Offsets of one partition at most this far apart are read as one range: reading the records
// between costs less than another round of assigning and fetching.
constexpr int64_t kSpanGap = 1000;

struct Span {
  TopicPartition partition;
  std::vector<int64_t> offsets;  // ascending
  size_t answered = 0;           // offsets[0, answered) have their record
};

// Each partition's offsets cut into spans; round k holds the k-th span of every partition.
std::vector<std::vector<Span>> rounds_of(const std::map<TopicPartition, OffsetsToTime>& wanted) {
  std::vector<std::vector<Span>> rounds;
  for (const auto& [tp, asked] : wanted) {
    std::vector<Span> spans;
    for (int64_t offset : asked.offsets) {
      if (offset < 0 || offset >= asked.end) continue;
      // The gap is measured from the span's last offset, not its first: 10, 900 and 2500 give the
      // spans {10, 900} and {2500}, while 0, 1000 and 2000 stay together.
      if (!spans.empty() && offset - spans.back().offsets.back() <= kSpanGap)
        spans.back().offsets.push_back(offset);
      else
        spans.push_back(Span{tp, {offset}});
    }
    if (rounds.size() < spans.size()) rounds.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) rounds[i].push_back(std::move(spans[i]));
  }
  return rounds;
}

TimestampKind kind_of(rd_kafka_timestamp_type_t type) {
  switch (type) {
    case RD_KAFKA_TIMESTAMP_CREATE_TIME: return TimestampKind::Create;
    case RD_KAFKA_TIMESTAMP_LOG_APPEND_TIME: return TimestampKind::LogAppend;
    default: return TimestampKind::Unknown;
  }
}

}  // namespace

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<RecordTimes> record_times_at(KafkaClient& consumer,
                                    const std::map<TopicPartition, OffsetsToTime>& wanted,
                                    Clock::time_point deadline) {
  RecordTimes found;
  for (auto& spans : rounds_of(wanted)) {
    std::vector<ReadRange> ranges;
    // A round holds at most one span per partition, so the partition alone identifies it. The
    // pointers stay valid because `spans` does not change size during the read.
    std::map<TopicPartition, Span*> by_partition;
    for (auto& span : spans) {
      // The range runs to the partition's end, not the last asked offset, because the record that
      // answers it may lie further on.
      ranges.push_back({span.partition.topic, span.partition.partition, span.offsets.front(),
                        wanted.at(span.partition).end, 0});
      by_partition[span.partition] = &span;
    }
    ReadControl control;
    control.deadline = deadline;
    auto outcome =
        read_ranges(consumer, ranges, control, [&](const rd_kafka_message_t& m) -> RecordVerdict {
          auto it = by_partition.find({rd_kafka_topic_name(m.rkt), m.partition});
          if (it == by_partition.end()) return RecordVerdict::EndRange;
          Span& span = *it->second;
          rd_kafka_timestamp_type_t type = RD_KAFKA_TIMESTAMP_NOT_AVAILABLE;
          int64_t timestamp = rd_kafka_message_timestamp(&m, &type);
          // With 10, 12 and 20 asked, a record at 12 answers both 10 and 12, and one at 25 then
          // answers 20 and ends the range.
          auto& times = found[span.partition];
          // This record is the first at or after every asked offset up to its own.
          while (span.answered < span.offsets.size() && span.offsets[span.answered] <= m.offset)
            times[span.offsets[span.answered++]] = {m.offset, timestamp, kind_of(type)};
          return span.answered == span.offsets.size() ? RecordVerdict::EndRange
                                                      : RecordVerdict::Continue;
        });
    if (!outcome) return outcome.error();
    // Times found so far are kept on a timeout, whereas an error discards them.
    if (*outcome == ReadOutcome::TimedOut) break;
  }
  return found;
}

const RecordTime* time_at(const RecordTimes& times, const TopicPartition& tp, int64_t offset) {
  auto partition = times.find(tp);
  if (partition == times.end()) return nullptr;
  auto record = partition->second.find(offset);
  return record == partition->second.end() ? nullptr : &record->second;
}

void fill_time_lag(GroupDescription& group, const RecordTimes& times, int64_t now_ms) {
  bool all_known = true;
  std::optional<int64_t> worst;
  for (auto& o : group.offsets) {
    if (o.lag <= 0) continue;
    const RecordTime* record = time_at(times, {o.topic, o.partition}, o.committed);
    if (!record) {
      // The loop goes on so that the other partitions still get their times.
      all_known = false;
      continue;
    }
    o.record_timestamp = record->timestamp;
    o.time_lag_ms = age_at(now_ms, *record);
    o.timestamp_kind = record->kind;
    // Starting from none rather than 0 lets negative ages count: -200 and -50 give -50.
    if (!worst || *o.time_lag_ms > *worst) {
      worst = o.time_lag_ms;
      group.timestamp_kind = o.timestamp_kind;
    }
  }
  if (!all_known) return;
  // Without any lagging partition `worst` is empty, which gives 0.
  group.time_lag_ms = worst.value_or(0);
}

}  // namespace ravlin
