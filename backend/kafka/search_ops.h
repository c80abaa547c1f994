#pragma once
// Searching, following and exporting a topic: a plan of partition ranges read by the shared
// range reader, each record tested by a RecordMatcher; only matches are copied and handed on,
// rejected records are never kept.
//
// Threads: everything runs on the caller's thread; the sink's functions are called there.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "admin_calls.h"
#include "key_partitions.h"
#include "range_reader.h"
#include "record_decoder.h"
#include "search/record_matcher.h"

namespace ravlin {

// How a key "equals" condition narrowed the read of one topic.
struct TopicKeyPartitions {
  std::string topic;
  int32_t partition_count = 0;
  KeyPartitions key;  // the Java client's and librdkafka's default partitioners' choice
};

struct ScanPlan {
  std::vector<ReadRange> ranges;
  int64_t planned = 0;                    // offsets in the ranges: the records to scan, at most
  std::vector<std::string> topics;        // the topics read, in the order asked
  std::vector<int64_t> planned_by_topic;  // per topic of `topics`
  // Set when a key condition narrowed the read: per topic, the partitions it reads and why.
  std::vector<TopicKeyPartitions> key_partitions;
  // Set when a key "equals" condition was given but every partition is read: why.
  // "asked" (all partitions were asked for), "decoded" (keys may be in the registry's framing,
  // so the condition tests their decoded form, not the bytes the producer partitioned by),
  // "ignoresCase" (a key that ignores case may be any of several byte strings).
  std::string key_unnarrowed;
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
  std::vector<int64_t> scanned_by_topic;  // per topic of the plan, when it reads several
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

// The ranges of a search: from its start up to the end offsets seen now, over its topic or
// topics. A key "equals" condition reads only the partitions the key's default partitioners
// give, unless all are asked for or `keys_decoded` (the connection decodes the registry's
// framing, so the condition may test a decoded key). Fails with NotFound for an unknown topic
// or partition, with BadRequest for a topic pattern that is invalid, matches nothing or too
// many topics.
Result<ScanPlan> plan_search(KafkaClient& admin, const SearchRequest& request,
                             bool keys_decoded = false);

// The topics a search or trace reads: its list, the topics whose names match its pattern
// (internal topics only when the pattern starts with '_'), or its one topic.
Result<std::vector<std::string>> resolve_topics(KafkaClient& admin,
                                                const std::vector<std::string>& topics,
                                                const std::string& pattern,
                                                const std::string& single);

// The ranges that hold the selected offsets, cut to what each partition still holds. Fails with
// NotFound for an unknown topic or partition.
Result<ScanPlan> plan_selection(KafkaClient& admin, const std::string& topic,
                                const OffsetSelection& selection);

// The ranges of a live tail: from the end offsets seen now, open-ended.
Result<ScanPlan> plan_tail(KafkaClient& admin, const TailRequest& request);

// Per topic of a plan, the decoder of its records; empty, or a null entry: none.
using TopicDecoders = std::vector<RecordDecoder*>;

// `consumer` is used by this scan alone and is unassigned when it returns. With a decoder,
// keys and values in the registry's framing are decoded first, and conditions on the key or
// value test their decoded JSON; one that does not decode is tested as its bytes.
Result<ScanEnd> run_scan(KafkaClient& consumer, const ScanPlan& plan, RecordMatcher& matcher,
                         const ScanLimits& limits, const ScanSink& sink,
                         const TopicDecoders& decoders = {});

// Where an id may be in a record, for a trace: each way is tried in turn and the first that
// holds names the match.
struct TraceWay {
  std::string name;  // "key", "header", "header:<name>", "json:<path>"
  std::unique_ptr<RecordMatcher> matcher;
  std::string header;  // for "header:<name>": the header whose value must equal the id
  std::string id;      // for "header:<name>": the id
};

// Compiles the ways a trace request allows.
Result<std::vector<TraceWay>> trace_ways(const TraceRequest& request);

// A scan whose records match when any way holds; the match's `matched_by` names the way.
Result<ScanEnd> run_trace_scan(KafkaClient& consumer, const ScanPlan& plan,
                               std::vector<TraceWay>& ways, const ScanLimits& limits,
                               const ScanSink& sink, const TopicDecoders& decoders = {});

}  // namespace ravlin
