/*
 * Turns a search, a selection of offsets or a live tail into a ScanPlan of offset ranges, then
 * reads those ranges and hands the matching records to a sink. Planning uses the admin client:
 * topics are resolved, their partitions checked, and the offsets seen at that moment become the
 * range bounds, so a search does not chase records written later. Searches and traces share one
 * read, scan_with, and differ in the test they pass to it. The order of the plan's topics ties the
 * steps together, because per-topic counters and decoders are indexed by it.
 */
#include "search_ops.h"

#include <algorithm>
#include <cctype>

#include <re2/re2.h>

#include "record_headers.h"
#include "topic_ops.h"

namespace ravlin {
namespace {

std::string_view bytes_of(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}

// The view borrows the message's memory and must not outlive the message. A null key or value
// stays unset, which keeps it distinct from one that is present with length 0.
RecordView view_of(const rd_kafka_message_t& m, bool with_headers) {
  RecordView view;
  if (m.key) view.key = bytes_of(m.key, m.key_len);
  if (m.payload) view.value = bytes_of(m.payload, m.len);
  rd_kafka_headers_t* headers = nullptr;
  // Headers are parsed on first access, which costs; only header conditions ask for them.
  if (with_headers && rd_kafka_message_headers(&m, &headers) == RD_KAFKA_RESP_ERR_NO_ERROR &&
      headers) {
    const char* name;
    const void* value;
    size_t size;
    // The call reports an error once `i` passes the last header, and that ends the loop. A header
    // with a null value is kept as nullopt, not as an empty string.
    for (size_t i = 0;
         rd_kafka_header_get_all(headers, i, &name, &value, &size) == RD_KAFKA_RESP_ERR_NO_ERROR;
         ++i)
      view.headers.emplace_back(
          name, value ? std::optional<std::string_view>(bytes_of(value, size)) : std::nullopt);
  }
  return view;
}

// What a search's match reports as how it matched: nothing more to say.
constexpr std::string_view kMatched = "=";

// Whether the header named `name` has the value `id`.
bool header_holds(const RecordView& view, const std::string& name, const std::string& id) {
  // Kafka allows a header name to repeat, so a first header with another value does not end the
  // search. A null value never matches, not even an empty id.
  for (const auto& [n, v] : view.headers)
    if (n == name && v && *v == id) return true;
  return false;
}

// Makes a record that owns its bytes, so it can outlive the message. Key and value are the raw
// bytes, even when a condition was tested on their decoded form; the topic, the way it matched and
// the decodings are left for scan_with to fill in.
MessageRecord copy_of(const rd_kafka_message_t& m) {
  RecordView view = view_of(m, /*with_headers=*/false);
  MessageRecord r;
  r.partition = m.partition;
  r.offset = m.offset;
  r.timestamp = rd_kafka_message_timestamp(&m, nullptr);
  if (view.key) r.key = std::string(*view.key);
  if (view.value) r.value = std::string(*view.value);
  r.headers = headers_of(&m);
  return r;
}

Result<std::vector<TopicPartition>> readable_partitions(KafkaClient& admin,
                                                        const std::string& topic,
                                                        const std::optional<int32_t>& partition) {
  auto described = describe_topic_to_read(admin, topic);
  if (!described) return described.error();
  const TopicLayout& layout = *described;
  auto readable = partition ? check_partition(layout, *partition) : check_all_partitions(layout);
  if (!readable) return readable.error();
  std::vector<TopicPartition> partitions;
  for (const auto& p : layout.partitions)
    if (!partition || *partition == p.id) partitions.push_back({topic, p.id});
  return partitions;
}

}  // namespace

// An explicit list wins over a pattern, and a pattern over the single topic. The list and the
// single topic are returned without asking the cluster, so whether they exist first shows when
// their partitions are described.
Result<std::vector<std::string>> resolve_topics(KafkaClient& admin,
                                                const std::vector<std::string>& topics,
                                                const std::string& pattern,
                                                const std::string& single) {
  if (!topics.empty()) return topics;
  if (pattern.empty()) return std::vector<std::string>{single};
  // Quiet keeps RE2 from logging a bad pattern; the error text goes back to the caller instead.
  RE2 regex(pattern, RE2::Quiet);
  if (!regex.ok()) {
    ErrorValues why;
    why.reason = regex.error();
    return coded(
        bad_request("The topic pattern is not a valid regular expression: " + regex.error() + "."),
        "regex_invalid", why);
  }
  auto names = list_topics(admin);
  if (!names) return names.error();
  std::vector<std::string> found;
  // rfind with position 0 is a "starts with" test, so ".*" skips "__consumer_offsets" while "_.*"
  // can find it. FullMatch needs the whole name: "orders" does not match "orders-eu", but
  // "orders.*" does.
  for (const auto& name : *names)
    if ((name.rfind("_", 0) != 0 || pattern.rfind("_", 0) == 0) && RE2::FullMatch(name, regex))
      found.push_back(name);
  std::sort(found.begin(), found.end());
  if (found.empty()) return bad_request("No topic's name matches the pattern '" + pattern + "'.");
  if (found.size() > kMaxSearchTopics)
    return bad_request("The pattern '" + pattern + "' matches " + std::to_string(found.size()) +
                       " topics; a search reads at most " + std::to_string(kMaxSearchTopics) +
                       ". Make the pattern narrower.");
  return found;
}

namespace {

// The key a search's conditions pin down byte for byte, if any: an "equals" on the key.
const MatchCondition* key_equals_condition(const std::vector<MatchCondition>& conditions) {
  // The result points into `conditions`, so the vector must outlive it. An empty text never
  // narrows the read.
  for (const auto& c : conditions)
    if (c.field == MatchField::Key && c.op == MatchOp::Equals && !c.text.empty()) return &c;
  return nullptr;
}

// Decides whether ignoring case matters at all: a key such as "10042" has one byte form either
// way. The cast is needed because isalpha is undefined for negative char values.
bool has_letters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(uint8_t(c)); });
}

}  // namespace

Result<ScanPlan> plan_search(KafkaClient& admin, const SearchRequest& request, bool keys_decoded) {
  auto topics = resolve_topics(admin, request.topics, request.topic_pattern, request.topic);
  if (!topics) return topics.error();
  ScanPlan plan;
  plan.topics = *topics;
  // Sized up front so that its indexes line up with `topics`; a topic whose ranges are all empty
  // keeps its 0.
  plan.planned_by_topic.assign(plan.topics.size(), 0);

  const MatchCondition* key = key_equals_condition(request.conditions);
  // An explicitly asked partition also turns narrowing off, but leaves `key_unnarrowed` empty,
  // since the read is not widened to every partition.
  bool narrow = key && !request.partition;
  // Each test requires `narrow` to be still set, so the first reason that applies is the one
  // reported: a request that asks for all partitions on a decoding connection says "asked".
  if (narrow && request.all_partitions) narrow = false, plan.key_unnarrowed = "asked";
  if (narrow && keys_decoded) narrow = false, plan.key_unnarrowed = "decoded";
  if (narrow && !key->case_sensitive && has_letters(key->text))
    narrow = false, plan.key_unnarrowed = "ignoresCase";

  std::vector<TopicPartition> partitions;
  for (const auto& topic : plan.topics) {
    auto of_topic = readable_partitions(admin, topic, request.partition);
    if (!of_topic) return of_topic.error();
    if (narrow) {
      // A partitioner's choice depends on the topic's full partition count. The size is that count
      // here because narrowing happens only when no single partition was requested.
      TopicKeyPartitions chosen{topic, int32_t(of_topic->size()),
                                partitions_of_key(key->text, int32_t(of_topic->size()))};
      // The binary search below needs this list in ascending order.
      std::vector<int32_t> read = chosen.key.both();
      for (const auto& tp : *of_topic)
        if (std::binary_search(read.begin(), read.end(), tp.partition)) partitions.push_back(tp);
      plan.key_partitions.push_back(std::move(chosen));
    } else {
      partitions.insert(partitions.end(), of_topic->begin(), of_topic->end());
    }
  }
  auto earliest = list_offsets(admin, partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(admin, partitions, kLatestSpec);
  if (!latest) return latest.error();
  std::map<TopicPartition, int64_t> from_time, past_window;
  if (request.start == SearchStart::Timestamp) {
    auto found = list_offsets(admin, partitions, request.start_value);
    if (!found) return found.error();
    from_time = std::move(*found);
  }
  // The window includes `to_time`, so the cut is the first record at least 1 ms later: for 1000
  // the look-up asks for 1001. INT64_MAX is left out because adding 1 would overflow.
  if (request.end_by_time && request.to_time && *request.to_time < INT64_MAX) {
    auto found = list_offsets(admin, partitions, *request.to_time + 1);
    if (!found) return found.error();
    past_window = std::move(*found);
  }

  for (const auto& tp : partitions) {
    int64_t low = (*earliest)[tp];
    int64_t end = (*latest)[tp];
    if (auto past = past_window.find(tp); past != past_window.end() && past->second >= 0)
      end = std::min(end, past->second);  // -1: no record after the window yet
    int64_t start = low;
    switch (request.start) {
      case SearchStart::Earliest: break;
      case SearchStart::Timestamp: {
        int64_t at = from_time[tp];
        // With no record that recent, start equals end and the empty range is dropped below.
        start = at < 0 ? end : std::max(low, at);  // -1: no record that recent
        break;
      }
      // With low 100 and end 500, a requested offset of 40 starts at 100, and one of 900 becomes
      // 500, which leaves nothing to read.
      case SearchStart::Offset: start = std::clamp(request.start_value, low, end); break;
      // Counts back in offsets, not records: low 100, end 500 and a value of 50 start at 450, yet
      // gaps left by compaction can make that fewer than 50 records.
      case SearchStart::LastPerPartition: start = std::max(low, end - request.start_value); break;
    }
    // A resume entry without a topic belongs to the request's single topic. Partitions with no
    // entry keep the range worked out above.
    for (const auto& at : request.resume) {
      if (at.partition != tp.partition || (at.topic.empty() ? request.topic : at.topic) != tp.topic)
        continue;
      // This mode pages backwards, so the resume offset becomes the new end: after 450 to 500,
      // resuming at 450 with a value of 50 reads 400 to 450. In the other modes it is the next
      // offset to read.
      if (request.start == SearchStart::LastPerPartition) {
        end = std::clamp(at.offset, low, end);
        start = std::max(low, end - request.start_value);
      } else {
        start = std::clamp(at.offset, low, end);
      }
    }
    if (start >= end) continue;
    plan.ranges.push_back({tp.topic, tp.partition, start, end, request.per_partition});
    // A cap of 0 means none. With a cap of 100, a range of 1000 offsets adds 100 to the plan.
    int64_t planned =
        request.per_partition > 0 ? std::min(end - start, request.per_partition) : end - start;
    plan.planned += planned;
    size_t index =
        size_t(std::find(plan.topics.begin(), plan.topics.end(), tp.topic) - plan.topics.begin());
    plan.planned_by_topic[index] += planned;
  }
  return plan;
}

Result<ScanPlan> plan_selection(KafkaClient& admin, const std::string& topic,
                                const OffsetSelection& selection) {
  auto partitions = readable_partitions(admin, topic, std::nullopt);
  if (!partitions) return partitions.error();
  // Unknown partitions are refused before any offsets are looked up, so a selection is never
  // planned in part.
  for (const auto& [partition, offsets] : selection) {
    bool known = std::any_of(partitions->begin(), partitions->end(),
                             [&](const auto& tp) { return tp.partition == partition; });
    if (!known)
      return coded(
          not_found("Topic '" + topic + "' has no partition " + std::to_string(partition) + "."),
          "partition_not_found", on_partition(topic, partition));
  }
  auto earliest = list_offsets(admin, *partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(admin, *partitions, kLatestSpec);
  if (!latest) return latest.error();
  ScanPlan plan;
  for (const auto& [partition, offsets] : selection) {
    // front() and back() are the lowest and highest selected offsets only because each list is
    // sorted, and they need it to be non-empty.
    TopicPartition tp{topic, partition};
    // Records removed since they were shown (retention, deleted records) are simply absent.
    int64_t start = std::max((*earliest)[tp], offsets.front());
    // The end is exclusive, hence the + 1. The range also covers what lies between: selecting 10
    // and 900 plans 891 offsets, and ScanLimits::only passes over the unselected ones.
    int64_t end = std::min((*latest)[tp], offsets.back() + 1);
    if (start >= end) continue;
    plan.ranges.push_back({topic, partition, start, end, 0});
    plan.planned += end - start;
  }
  plan.topics = {topic};
  plan.planned_by_topic = {plan.planned};
  return plan;
}

Result<ScanPlan> plan_tail(KafkaClient& admin, const TailRequest& request) {
  auto partitions = readable_partitions(admin, request.topic, request.partition);
  if (!partitions) return partitions.error();
  // The start is fixed here, so records written between this look-up and the first read are still
  // part of the tail. `planned` stays 0 because the ranges have no end.
  auto latest = list_offsets(admin, *partitions, kLatestSpec);
  if (!latest) return latest.error();
  ScanPlan plan;
  for (const auto& tp : *partitions)
    plan.ranges.push_back({request.topic, tp.partition, (*latest)[tp], kNoEnd, 0});
  plan.topics = {request.topic};
  plan.planned_by_topic = {0};
  return plan;
}

namespace {

// Which of a plan's topics a record is from, without comparing names per record: the client's
// topic handle stays the same for the read.
class TopicOfRecord {
 public:
  // Keeps a reference, not a copy, so the plan's topic list must outlive this object.
  explicit TopicOfRecord(const std::vector<std::string>& topics) : topics_(topics) {}
  size_t operator()(const rd_kafka_message_t& m) {
    // The name is looked up only when the handle differs from the previous record's; runs of
    // records from one topic cost a pointer comparison each.
    if (m.rkt != last_) {
      last_ = m.rkt;
      const char* name = rd_kafka_topic_name(m.rkt);
      auto it = std::find(topics_.begin(), topics_.end(), name);
      index_ = it == topics_.end() ? 0 : size_t(it - topics_.begin());
    }
    return index_;
  }

 private:
  const std::vector<std::string>& topics_;
  rd_kafka_topic_t* last_ = nullptr;
  size_t index_ = 0;
};

// The read shared by searches and traces; `test` answers whether a record's view matches, and
// how (empty: it does not).
template <class Test>
Result<ScanEnd> scan_with(KafkaClient& consumer, const ScanPlan& plan, bool with_headers,
                          Test&& test, const ScanLimits& limits, const ScanSink& sink,
                          const TopicDecoders& decoders) {
  const auto began = Clock::now();
  ScanProgress progress;
  progress.planned = plan.planned;
  const bool several = plan.topics.size() > 1;
  if (several) progress.scanned_by_topic.assign(plan.topics.size(), 0);
  TopicOfRecord topic_of(plan.topics);
  ScanEnd end = ScanEnd::End;
  // on_progress returns nothing to the reader, so it stops the read through this flag; on_record
  // stops it through its verdict.
  std::atomic<bool> cancel{false};

  ReadControl control;
  control.cancel = &cancel;
  // Progress is also when a page that went away is noticed, so it comes often.
  control.progress_every = Millis(50);
  control.on_progress = [&](const ReadProgress& read) {
    progress.bytes = read.bytes;
    progress.elapsed_ms = std::chrono::duration_cast<Millis>(Clock::now() - began).count();
    if (!sink.on_progress(progress)) {
      end = ScanEnd::Stopped;
      cancel = true;
    }
  };
  // Runs once per record read. The record counts as scanned before any filter, so progress also
  // moves over records that are passed over. The cheap checks on offset and time come before the
  // view, the decoding and the test.
  auto on_record = [&](const rd_kafka_message_t& m) {
    ++progress.scanned;
    size_t topic = several || !decoders.empty() ? topic_of(m) : 0;
    if (several) ++progress.scanned_by_topic[topic];
    if (limits.only) {
      // The selection is keyed by partition alone, which fits the one-topic plans of
      // plan_selection.
      auto wanted = limits.only->find(m.partition);
      if (wanted == limits.only->end() ||
          !std::binary_search(wanted->second.begin(), wanted->second.end(), m.offset))
        return RecordVerdict::Continue;
    }
    // librdkafka gives -1 when a record has no timestamp; such a record falls outside any window
    // that starts at 0 or later.
    int64_t time = rd_kafka_message_timestamp(&m, nullptr);
    bool in_window = (!limits.from_time || time >= *limits.from_time) &&
                     (!limits.to_time || time <= *limits.to_time);
    if (in_window) {
      RecordView view = view_of(m, with_headers);
      std::optional<Decoding> key_decoding, value_decoding;
      if (RecordDecoder* decoder = topic < decoders.size() ? decoders[topic] : nullptr) {
        if (view.key) key_decoding = decoder->decode(*view.key, true);
        if (view.value) value_decoding = decoder->decode(*view.value, false);
        // The view now borrows the decoding's JSON, so the decodings must stay in place until
        // `test` has returned; they are moved into the match only after that.
        if (key_decoding && key_decoding->json) view.key = *key_decoding->json;
        if (value_decoding && value_decoding->json) view.value = *value_decoding->json;
      }
      if (auto how = test(view); !how.empty()) {
        ++progress.matches;
        MessageRecord match = copy_of(m);
        match.topic = plan.topics.size() == 1 ? plan.topics.front() : rd_kafka_topic_name(m.rkt);
        if (how != kMatched) match.matched_by = std::string(how);
        match.key_decoding = std::move(key_decoding);
        match.value_decoding = std::move(value_decoding);
        if (!sink.on_match(match)) {
          end = ScanEnd::Stopped;
          return RecordVerdict::StopAll;
        }
        // The match that reaches the cap has already been handed on: a cap of 100 delivers 100
        // matches. When the same record also reaches the scan cap, MatchCap is reported.
        if (limits.max_matches > 0 && progress.matches >= limits.max_matches) {
          end = ScanEnd::MatchCap;
          return RecordVerdict::StopAll;
        }
      }
    }
    // Records outside the time window count here too. Unlike `max_matches`, a value of 0 is a real
    // limit and stops after the first record that gets this far.
    if (limits.max_scanned && progress.scanned >= *limits.max_scanned) {
      end = ScanEnd::ScanCap;
      return RecordVerdict::StopAll;
    }
    return RecordVerdict::Continue;
  };
  // An error replaces the end reason, but matches already given to the sink stay delivered.
  auto outcome = read_ranges(consumer, plan.ranges, control, on_record);
  if (!outcome) return outcome.error();
  return end;
}

}  // namespace

Result<ScanEnd> run_scan(KafkaClient& consumer, const ScanPlan& plan, RecordMatcher& matcher,
                         const ScanLimits& limits, const ScanSink& sink,
                         const TopicDecoders& decoders) {
  return scan_with(
      consumer, plan, matcher.needs_headers(),
      [&](const RecordView& view) {
        // A search has no way to name, so it answers with the marker that leaves `matched_by`
        // unset.
        return matcher.matches(view) ? std::string_view(kMatched) : std::string_view();
      },
      limits, sink, decoders);
}

// The order of adding (key, header, JSON path) is the order of trying, so an id found in both key
// and header is reported as "key". If the request allows no way, the list is empty and no record
// matches.
Result<std::vector<TraceWay>> trace_ways(const TraceRequest& request) {
  std::vector<TraceWay> ways;
  auto add = [&](std::string name, MatchField field, std::string path) -> std::optional<Error> {
    MatchCondition c{field, MatchOp::Equals, request.id, std::move(path), true};
    auto matcher = RecordMatcher::compile({c});
    if (!matcher) return matcher.error();
    ways.push_back({std::move(name), std::move(*matcher), "", ""});
    return std::nullopt;
  };
  if (request.by_key)
    if (auto failed = add("key", MatchField::Key, "")) return *failed;
  if (request.by_header) {
    if (request.header.empty()) {
      if (auto failed = add("header", MatchField::HeaderValue, "")) return *failed;
    } else {
      // A named header gets no matcher; the null pointer tells run_trace_scan to compare through
      // header_holds instead.
      ways.push_back({"header:" + request.header, nullptr, request.header, request.id});
    }
  }
  if (!request.json_path.empty())
    if (auto failed = add("json:" + request.json_path, MatchField::JsonField, request.json_path))
      return *failed;
  return ways;
}

Result<ScanEnd> run_trace_scan(KafkaClient& consumer, const ScanPlan& plan,
                               std::vector<TraceWay>& ways, const ScanLimits& limits,
                               const ScanSink& sink, const TopicDecoders& decoders) {
  // One way that needs headers is enough to have them parsed for every record that is tested.
  bool with_headers = std::any_of(ways.begin(), ways.end(), [](const TraceWay& w) {
    return !w.header.empty() || (w.matcher && w.matcher->needs_headers());
  });
  // The test returns a view of the way's own name, so `ways` must stay unchanged during the scan;
  // scan_with copies the name into the match. Ways after the first that holds are not tried for
  // that record.
  return scan_with(
      consumer, plan, with_headers,
      [&](const RecordView& view) -> std::string_view {
        for (auto& w : ways) {
          if (w.matcher ? w.matcher->matches(view) : header_holds(view, w.header, w.id))
            return w.name;
        }
        return {};
      },
      limits, sink, decoders);
}

}  // namespace ravlin
