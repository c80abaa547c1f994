#include "message_query.h"

#include <algorithm>

#include "range_reader.h"
#include "record_headers.h"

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

// A record's place in the answer's order.
using OrderKey = std::tuple<int64_t, int32_t, int64_t>;  // timestamp, partition, offset

constexpr OrderKey kFirstKey{INT64_MIN, INT32_MIN, INT64_MIN};
constexpr OrderKey kLastKey{INT64_MAX, INT32_MAX, INT64_MAX};

OrderKey key_of(const MessageRecord& r) { return {r.timestamp, r.partition, r.offset}; }

// What is left of one partition's offered records while the answer is being found.
struct PartitionSide {
  int32_t partition = 0;
  int64_t from = 0;  // offsets [from, to) are not read yet
  int64_t to = 0;
  int64_t taken = 0;  // records read so far
  int64_t chunk = 1;  // records (or offsets) the next plain pass reads
  // Every record not read yet lies beyond this key: below it reading backwards ("latest"),
  // above it reading forwards. Having read up to a looked-up time gives such a bound whatever
  // the times (every record before the offset found is older). Reading forwards, the last
  // record read gives one too, as records' times do not go backwards within a partition (the
  // assumption Kafka's time index makes).
  std::optional<OrderKey> unread_beyond;
};

// Time look-ups a forwards read may make: each bounds the undecided partitions, and after the
// first, what is still undecided is usually a few transaction markers. Reading backwards,
// only look-ups decide a partition, so each pass has one; they are cheap next to reading.
constexpr int kMaxForwardTimeLookups = 2;

// Reads the `limit` records that come first in the answer's order, each partition offering
// its first `limit` records from `from` (forwards) or its last `limit` records before `to`
// ("latest", backwards), counted as records: transaction markers take offsets but are none.
//
// A merge of sorted runs: every partition gives about 2 x limit / partitions records in a
// first pass; the limit-th record of the answer so far (the bar) then decides which partitions
// may still hold better records: those whose unread records are not all beyond the bar. Those
// are read up to the bar's time, found with one offset-for-time look-up for all of them, and,
// when that is not enough (markers, or fewer records than the limit so far), in growing
// chunks.
Result<std::vector<MessageRecord>> read_in_order(KafkaClient& admin, KafkaClient& consumer,
                                                 const std::string& topic,
                                                 std::vector<PartitionSide> sides, int64_t limit,
                                                 bool newest, const ValueBound& bound) {
  auto deadline = Clock::now() + kQueryReadLimit;
  AnswerOrder order{newest};
  std::vector<MessageRecord> records;
  if (sides.empty()) return records;
  int64_t first_chunk = std::clamp<int64_t>(
      (2 * limit + int64_t(sides.size()) - 1) / int64_t(sides.size()), 1, limit);
  for (auto& s : sides) s.chunk = first_chunk;
  int lookups = 0;
  while (true) {
    std::optional<OrderKey> bar;
    if (records.size() >= size_t(limit)) {
      keep_first(records, size_t(limit), order);
      bar = key_of(records.back());
    }
    auto decided = [&](const PartitionSide& s) {
      if (s.taken >= limit || s.from >= s.to) return true;
      if (!bar || !s.unread_beyond) return false;
      return newest ? *s.unread_beyond <= *bar : *s.unread_beyond >= *bar;
    };
    std::vector<PartitionSide*> open;
    for (auto& s : sides)
      if (!decided(s)) open.push_back(&s);
    if (open.empty()) break;

    // Reading backwards, every record at or after the bar's time is wanted; forwards, every
    // record up to and including it.
    std::optional<int64_t> time;
    std::map<TopicPartition, OffsetAt> at_time;
    if (bar && (newest || lookups < kMaxForwardTimeLookups)) {
      time = std::get<0>(*bar) + (newest ? 0 : 1);
      std::vector<TopicPartition> partitions;
      for (auto* s : open) partitions.push_back({topic, s->partition});
      auto found = lookup_offsets(admin, partitions, {*time});
      if (!found) return found.error();
      at_time = std::move((*found)[0]);
      ++lookups;
    }
    std::vector<ReadRange> ranges;
    std::vector<std::optional<int64_t>> stops;  // per open partition: the looked-up offset
    for (auto* s : open) {
      int64_t room = limit - s->taken;
      std::optional<int64_t> stop;
      if (time) {
        int64_t off = at_time[{topic, s->partition}].offset;
        // -1: no record that recent; reading backwards nothing is wanted, forwards all.
        stop = off < 0 ? s->to : std::clamp(off, s->from, s->to);
      }
      stops.push_back(stop);
      if (newest) {
        int64_t from = std::max({stop.value_or(s->to - s->chunk), s->to - room, s->from});
        ranges.push_back({topic, s->partition, from, s->to});
      } else {
        ranges.push_back({topic, s->partition, s->from, stop.value_or(s->to),
                          stop ? room : std::min(s->chunk, room)});
      }
    }
    // Per partition in this pass: records read and the key of the record read last.
    std::map<int32_t, std::pair<int64_t, OrderKey>> seen;
    ReadControl control;
    control.deadline = deadline;
    auto outcome = read_ranges(consumer, ranges, control, [&](const rd_kafka_message_t& m) {
      records.push_back(to_record(m, bound));
      auto& [count, last] = seen[m.partition];
      ++count;
      last = key_of(records.back());
      return RecordVerdict::Continue;
    });
    if (!outcome) return outcome.error();
    if (*outcome == ReadOutcome::TimedOut) {
      consumer.mark_broken();
      return too_slow();
    }

    for (size_t i = 0; i < open.size(); ++i) {
      PartitionSide& s = *open[i];
      const ReadRange& range = ranges[i];
      auto pass = seen.find(s.partition);
      int64_t count = pass == seen.end() ? 0 : pass->second.first;
      s.taken += count;
      std::optional<OrderKey> beyond;
      if (newest) {
        s.to = range.start;
        // Read down to the looked-up offset: every record below it is older than `time`.
        if (stops[i] && range.start == *stops[i])
          s.unread_beyond =
              std::min(s.unread_beyond.value_or(kLastKey), OrderKey{*time, INT32_MIN, INT64_MIN});
      } else {
        if (pass != seen.end()) beyond = pass->second.second;
        bool reached_end = count < range.max_records;
        s.from = reached_end ? range.end : std::get<2>(*beyond) + 1;
        // Read up to the looked-up offset: every record from it on is newer than `time` - 1.
        if (stops[i] && reached_end)
          beyond = std::max(beyond.value_or(kFirstKey), OrderKey{*time - 1, INT32_MAX, INT64_MAX});
        if (beyond) s.unread_beyond = std::max(s.unread_beyond.value_or(kFirstKey), *beyond);
      }
      if (!time) s.chunk = std::min(limit, s.chunk * 4);
    }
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
  std::vector<int64_t> specs = {kEarliestSpec, kLatestSpec};
  if (q.position == ReadPosition::Timestamp) specs.push_back(q.timestamp);
  auto found = lookup_offsets(admin, partitions, specs);
  if (!found) return found.error();

  std::vector<PartitionSide> sides;
  for (const auto& tp : partitions) {
    PartitionSide s;
    s.partition = tp.partition;
    s.from = (*found)[0][tp].offset;
    s.to = (*found)[1][tp].offset;
    if (q.position == ReadPosition::Timestamp) {
      int64_t at = (*found)[2][tp].offset;
      s.from = at < 0 ? s.to : std::max(s.from, at);  // -1: nothing that recent
    }
    if (s.from < s.to) sides.push_back(s);
  }
  return read_in_order(admin, consumer, q.topic, std::move(sides), q.limit,
                       q.position == ReadPosition::Latest, options.value_bound);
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
