#pragma once
// Searching, following and exporting a topic: a plan of partition ranges read by the shared
// range reader, each record tested by a RecordMatcher; only matches are copied and handed on,
// rejected records are never kept.
//
// Threads: everything runs on the caller's thread; the sink's functions are called there.
#include <functional>
#include <map>
#include <optional>

#include "admin_calls.h"
#include "range_reader.h"
#include "record_decoder.h"
#include "search/record_matcher.h"

namespace ravlin {

struct ScanPlan {
  std::vector<ReadRange> ranges;
  int64_t planned = 0;  // offsets in the ranges: the records to scan, at most
};

// Per partition, the offsets of particular records (sorted, no repeats): the rows a page shows.
using OffsetSelection = std::map<int32_t, std::vector<int64_t>>;

struct ScanLimits {
  std::optional<int64_t> from_time;  // inclusive record time window
  std::optional<int64_t> to_time;
  int64_t max_matches = 0;  // 0: no cap
  std::optional<int64_t> max_scanned;
  const OffsetSelection* only = nullptr;  // when set, records at other offsets are passed over
};

struct ScanProgress {
  int64_t scanned = 0;
  int64_t planned = 0;  // 0 for a live tail
  uint64_t bytes = 0;   // key and value bytes read
  int64_t matches = 0;
  int64_t elapsed_ms = 0;
};

enum class ScanEnd {
  End,       // every range was read
  MatchCap,  // the cap on matches was reached
  ScanCap,   // the cap on records scanned was reached
  Stopped,   // the sink asked to stop
};

struct ScanSink {
  // Answering false stops the scan: the page went away, the file cannot be written.
  std::function<bool(const MessageRecord& match)> on_match;
  // About every 50 ms and once at the end, also while no record comes.
  std::function<bool(const ScanProgress& progress)> on_progress;
};

// The ranges of a search: from its start up to the end offsets seen now. Fails with NotFound
// for an unknown topic or partition.
Result<ScanPlan> plan_search(KafkaClient& admin, const SearchRequest& request);

// The ranges that hold the selected offsets, cut to what each partition still holds. Fails with
// NotFound for an unknown topic or partition.
Result<ScanPlan> plan_selection(KafkaClient& admin, const std::string& topic,
                                const OffsetSelection& selection);

// The ranges of a live tail: from the end offsets seen now, open-ended.
Result<ScanPlan> plan_tail(KafkaClient& admin, const TailRequest& request);

// `consumer` is used by this scan alone and is unassigned when it returns. With a `decoder`,
// keys and values in the registry's framing are decoded first, and conditions on the key or
// value test their decoded JSON; one that does not decode is tested as its bytes.
Result<ScanEnd> run_scan(KafkaClient& consumer, const ScanPlan& plan, RecordMatcher& matcher,
                         const ScanLimits& limits, const ScanSink& sink,
                         RecordDecoder* decoder = nullptr);

}  // namespace ravlin
