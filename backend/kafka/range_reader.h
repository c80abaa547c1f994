#pragma once
// Reads records of a set of partition ranges with one consumer and hands each record to a
// callback. The building block of every message read (queries, search, tail, export).
//
// Contract:
// - Threads: `read_ranges` runs on the caller's thread and calls `on_record` and `on_progress`
//   there, one call at a time. The consumer is used by this read alone for its duration (the
//   pool's lease guarantees it); it is assigned when the read starts and unassigned when it
//   ends, whatever the outcome.
// - Records: `on_record` gets librdkafka's message, valid only during the call; copy what you
//   keep. Within one partition records come in offset order; across partitions in no fixed
//   order. Only records with `start <= offset < end` are handed over. Transaction markers
//   and compacted-away offsets are never handed over, so a range of N offsets can give fewer
//   than N records; `max_records` counts records, not offsets.
// - A range ends when its next offset reaches `end` (usually the end offset the caller looked
//   up) or the partition has nothing more for now, after `max_records` records, or when
//   `on_record` answers EndRange. An ended range's partition is paused at once, which also
//   drops its records already fetched, so a read never keeps fetching or handing over what it
//   will not use.
//   `end = kNoEnd` reads on as records arrive (a live tail) until stopped.
// - Whole ranges: a record from behind what a range was handed (repeated, or before its start)
//   and an end signal from behind it are ignored. Where a range's first record came more than
//   one offset past its start, or its end came more than one offset after its last record (or
//   the partition signalled its end before the range's end), those offsets are read once more
//   before the read answers Complete, and whatever records they hold are handed over then, after
//   later records of the same partition. Compacted logs and transaction markers leave such
//   offsets empty, which costs a short second read; records the first read missed are found.
// - Stop: `on_record` answering StopAll, the `cancel` flag turning true, or `deadline` passing.
//   The flag and the deadline are checked at least every 100 ms even while no record comes.
// - Memory: the consumer's fetch queue is capped by its settings (client_settings.cpp); the
//   reader takes records from it in batches of at most a few thousand, which point into what
//   the client fetched, and keeps nothing of a batch once the next is taken.
// - Progress: `on_progress` (optional) is called about every `progress_every` and once at the
//   end, with the records handed over and their key+value bytes so far.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kafka_client.h"

namespace ravlin {

inline constexpr int64_t kNoEnd = INT64_MAX;

struct ReadRange {
  std::string topic;
  int32_t partition = 0;
  int64_t start = 0;        // first offset to read (an absolute offset)
  int64_t end = kNoEnd;     // first offset not to read
  int64_t max_records = 0;  // 0: no limit
};

enum class RecordVerdict {
  Continue,  // keep reading this range
  EndRange,  // read nothing more of this record's range
  StopAll,   // this record is taken; end the whole read
};

struct ReadProgress {
  uint64_t records = 0;
  uint64_t bytes = 0;
  size_t ranges_open = 0;
  size_t ranges_total = 0;
};

enum class ReadOutcome {
  Complete,   // every range ended
  Stopped,    // on_record answered StopAll
  Cancelled,  // the cancel flag turned true
  TimedOut,   // the deadline passed first
};

struct ReadControl {
  Clock::time_point deadline = Clock::time_point::max();
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(const ReadProgress&)> on_progress;
  Millis progress_every{250};
};

using RecordHandler = std::function<RecordVerdict(const rd_kafka_message_t& record)>;

// Fails with topic_not_found when a topic disappears, with topic_not_authorized when Kafka
// refuses to let this login read it, and with the connection's failure when the cluster becomes
// unreachable; transient fetch errors are retried.
Result<ReadOutcome> read_ranges(KafkaClient& consumer, const std::vector<ReadRange>& ranges,
                                const ReadControl& control, const RecordHandler& on_record);

}  // namespace ravlin
