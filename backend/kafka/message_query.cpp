#include "message_query.h"

#include <algorithm>

#include "range_reader.h"
#include "record_headers.h"
#include "time_cut.h"

namespace ravlin {
namespace {

// A query reads at most this long; a partition whose leader is gone must not hold it forever.
constexpr Millis kQueryReadLimit{25000};

bool older(const MessageRecord& a, const MessageRecord& b) {
  return std::tie(a.timestamp, a.partition, a.offset) <
         std::tie(b.timestamp, b.partition, b.offset);
}

struct AnswerOrder {
  bool newest_first;
  bool operator()(const MessageRecord& a, const MessageRecord& b) const {
    return newest_first ? older(b, a) : older(a, b);
  }
};

// Keeps the `limit` records that come first in the answer's order, dropping the rest.
void keep_first(std::vector<MessageRecord>& records, size_t limit, AnswerOrder order) {
  if (records.size() > limit) {
    std::nth_element(records.begin(), records.begin() + long(limit), records.end(), order);
    records.resize(limit);
  }
  std::sort(records.begin(), records.end(), order);
}

std::optional<std::string> bytes_of(const void* data, size_t size) {
  if (!data) return std::nullopt;
  return std::string(static_cast<const char*>(data), size);
}

// Cuts at a character boundary when the bytes are text, so a preview stays readable.
size_t preview_length(const char* bytes, size_t size, size_t max_bytes) {
  size_t cut = max_bytes;
  for (int back = 0; back < 3 && cut > 0 && (uint8_t(bytes[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut > 0 ? cut : std::min(size, max_bytes);
}

MessageRecord to_record(const rd_kafka_message_t& m, const ValueBound& bound) {
  MessageRecord r;
  r.partition = m.partition;
  r.offset = m.offset;
  r.timestamp = rd_kafka_message_timestamp(&m, nullptr);
  r.key = bytes_of(m.key, m.key_len);
  if (m.payload && m.len > bound.max_bytes) {
    r.full_value_size = int64_t(m.len);
    const char* bytes = static_cast<const char*>(m.payload);
    r.value = std::string(bytes, preview_length(bytes, m.len, bound.max_bytes));
  } else {
    r.value = bytes_of(m.payload, m.len);
  }
  r.headers = headers_of(&m);
  return r;
}

Error too_slow() {
  return coded(
      unavailable("Reading the messages took too long. Are the partitions' leaders reachable?"),
      "timeout");
}

// Reads one pass of ranges into `records`, counting each partition's records.
Result<Done> read_pass(KafkaClient& consumer, const std::vector<ReadRange>& ranges,
                       Clock::time_point deadline, const ValueBound& bound,
                       std::vector<MessageRecord>& records, std::map<int32_t, int64_t>& taken) {
  ReadControl control;
  control.deadline = deadline;
  auto outcome = read_ranges(consumer, ranges, control, [&](const rd_kafka_message_t& m) {
    records.push_back(to_record(m, bound));
    ++taken[m.partition];
    return RecordVerdict::Continue;
  });
  if (!outcome) return outcome.error();
  if (*outcome == ReadOutcome::TimedOut) {
    consumer.mark_broken();
    return too_slow();
  }
  return Done{};
}

size_t count_from(const std::vector<MessageRecord>& records, int64_t time) {
  return size_t(std::count_if(records.begin(), records.end(),
                              [&](const auto& q) { return q.timestamp >= time; }));
}

size_t count_before(const std::vector<MessageRecord>& records, int64_t time) {
  return records.size() - count_from(records, time);
}

// "latest": reads backwards in passes, each from a time cut to where the last pass began,
// until `limit` records at or after the cut are in hand; each partition offers its last
// `limit` records, counted as records (transaction markers take offsets but are no records).
Result<std::vector<MessageRecord>> read_newest(TimeCutFinder& finder, KafkaClient& consumer,
                                               const std::string& topic,
                                               std::vector<PartitionSpan> spans, int64_t limit,
                                               const ValueBound& bound) {
  auto deadline = Clock::now() + kQueryReadLimit;
  AnswerOrder order{true};
  std::vector<MessageRecord> records;
  std::map<int32_t, int64_t> taken;
  int64_t cut = kLatestTime;
  while (true) {
    for (auto& s : spans) s.room = limit - taken[s.partition];
    std::erase_if(spans, [](const PartitionSpan& s) { return s.room <= 0 || s.from >= s.to; });
    if (spans.empty()) break;
    int64_t wanted = limit - int64_t(count_from(records, cut));
    auto next = finder.find(spans, wanted, cut);
    if (!next) return next.error();
    std::vector<ReadRange> ranges;
    std::vector<PartitionSpan*> short_of_cut;  // stopped by their room in offsets, not by the cut
    for (auto& s : spans) {
      int64_t at_cut = std::max(s.from, next->start_of(s));
      int64_t from = std::max(at_cut, s.to - s.room);
      if (from < s.to) ranges.push_back({topic, s.partition, from, s.to});
      if (from > at_cut) short_of_cut.push_back(&s);
      s.to = from;
    }
    auto read = read_pass(consumer, ranges, deadline, bound, records, taken);
    if (!read) return read.error();
    cut = next->time;
    // Offsets without records (transaction markers) leave such a partition short of its share
    // of the cut; it is read further before the answer can be trusted.
    bool complete =
        std::all_of(short_of_cut.begin(), short_of_cut.end(),
                    [&](const PartitionSpan* s) { return taken[s->partition] >= limit; });
    if (complete && int64_t(count_from(records, cut)) >= limit) break;
    if (records.size() >= 4 * size_t(limit)) keep_first(records, size_t(limit), order);
  }
  keep_first(records, size_t(limit), order);
  return records;
}

// "earliest" and "timestamp": reads forwards in passes, each up to a time cut, until `limit`
// records before the cut are in hand; each partition offers its first `limit` records.
Result<std::vector<MessageRecord>> read_oldest(TimeCutFinder& finder, KafkaClient& consumer,
                                               const std::string& topic,
                                               std::vector<PartitionSpan> spans, int64_t limit,
                                               int64_t from_time, const ValueBound& bound) {
  auto deadline = Clock::now() + kQueryReadLimit;
  AnswerOrder order{false};
  std::vector<MessageRecord> records;
  std::map<int32_t, int64_t> taken;
  int64_t cut = from_time;
  while (true) {
    for (auto& s : spans) s.room = limit - taken[s.partition];
    std::erase_if(spans, [](const PartitionSpan& s) { return s.room <= 0 || s.from >= s.to; });
    if (spans.empty()) break;
    int64_t wanted = limit - int64_t(count_before(records, cut));
    auto next = finder.find(spans, wanted, cut);
    if (!next) return next.error();
    std::vector<ReadRange> ranges;
    for (auto& s : spans) {
      int64_t to = std::min(s.to, next->start_of(s));
      if (s.from < to) ranges.push_back({topic, s.partition, s.from, to, s.room});
      s.from = to;
    }
    auto read = read_pass(consumer, ranges, deadline, bound, records, taken);
    if (!read) return read.error();
    cut = next->time;
    if (int64_t(count_before(records, cut)) >= limit) break;
    if (records.size() >= 4 * size_t(limit)) keep_first(records, size_t(limit), order);
  }
  keep_first(records, size_t(limit), order);
  return records;
}

}  // namespace

Result<std::vector<MessageRecord>> query_messages(KafkaClient& admin, KafkaClient& consumer,
                                                  const MessageQuery& q,
                                                  const QueryOptions& options) {
  auto described = describe_topic_layout(admin, q.topic);
  if (!described) return described.error();
  const TopicLayout& layout = *described;
  auto readable =
      q.partition ? check_partition(layout, *q.partition) : check_all_partitions(layout);
  if (!readable) return readable.error();

  std::vector<TopicPartition> partitions;
  for (const auto& p : layout.partitions)
    if (!q.partition || *q.partition == p.id) partitions.push_back({q.topic, p.id});
  // Sent together: the newest time and the first records' times bound the search for a cut
  // when one is needed.
  int64_t first_time = q.position == ReadPosition::Timestamp ? q.timestamp : 0;
  auto found = lookup_offsets(admin, partitions,
                              {kEarliestSpec, kLatestSpec, first_time, kMaxTimestampSpec});
  // Clusters older than Kafka 3.0 cannot look up the newest time; such a query reads all
  // that the partitions offer.
  bool newest_known = found.ok();
  if (!found && found.error().kind == ErrorKind::Internal)
    found = lookup_offsets(admin, partitions, {kEarliestSpec, kLatestSpec, first_time});
  if (!found) return found.error();

  std::vector<PartitionSpan> spans;
  for (const auto& tp : partitions) {
    PartitionSpan s;
    s.partition = tp.partition;
    s.from = (*found)[0][tp].offset;
    s.to = (*found)[1][tp].offset;
    if (q.position == ReadPosition::Timestamp) {
      int64_t at = (*found)[2][tp].offset;
      s.from = at < 0 ? s.to : std::max(s.from, at);  // -1: nothing that recent
    }
    if (s.from < s.to) spans.push_back(s);
  }
  TimeCutFinder finder(
      admin, q.topic,
      q.position == ReadPosition::Latest ? CutDirection::Newest : CutDirection::Oldest);
  if (newest_known) finder.know_time_range((*found)[3], (*found)[2]);
  if (q.position == ReadPosition::Latest)
    return read_newest(finder, consumer, q.topic, std::move(spans), q.limit, options.value_bound);
  int64_t from_time = q.position == ReadPosition::Timestamp ? q.timestamp : kEarliestTime;
  return read_oldest(finder, consumer, q.topic, std::move(spans), q.limit, from_time,
                     options.value_bound);
}

Result<MessageRecord> fetch_record(KafkaClient& admin, KafkaClient& consumer,
                                   const std::string& topic, int32_t partition, int64_t offset) {
  auto layout = describe_topic_layout(admin, topic);
  if (!layout) return layout.error();
  auto readable = check_partition(*layout, partition);
  if (!readable) return readable.error();
  TopicPartition tp{topic, partition};
  auto found = lookup_offsets(admin, {tp}, {kEarliestSpec, kLatestSpec});
  if (!found) return found.error();
  int64_t low = (*found)[0][tp].offset, end = (*found)[1][tp].offset;
  std::string where =
      "offset " + std::to_string(offset) + " of partition " + std::to_string(partition);
  if (offset < low || offset >= end)
    return coded(not_found("There is no record at " + where + ": the partition holds offsets " +
                           std::to_string(low) + " to " + std::to_string(end - 1) +
                           (end > low ? "." : " (it is empty).")),
                 "offset_out_of_range", on_partition(topic, partition, offset));

  std::optional<MessageRecord> record;
  ReadControl control;
  control.deadline = Clock::now() + kQueryReadLimit;
  auto outcome = read_ranges(consumer, {{topic, partition, offset, offset + 1}}, control,
                             [&](const rd_kafka_message_t& m) {
                               record = to_record(m, {});
                               return RecordVerdict::StopAll;
                             });
  if (!outcome) return outcome.error();
  if (*outcome == ReadOutcome::TimedOut) {
    consumer.mark_broken();
    return too_slow();
  }
  if (!record)
    return not_found("There is no record at " + where + " (it holds a transaction marker).");
  return std::move(*record);
}

}  // namespace ravlin
