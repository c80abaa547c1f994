#include "message_query.h"

#include <algorithm>
#include <future>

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

MessageRecord to_record(const rd_kafka_message_t& m, const RecordCopy& bound) {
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
  if (bound.decoder) {
    if (m.key)
      r.key_decoding = bound.decoder->decode({static_cast<const char*>(m.key), m.key_len}, true);
    if (m.payload)
      r.value_decoding = bound.decoder->decode({static_cast<const char*>(m.payload), m.len}, false);
  }
  return r;
}

Error too_slow() {
  return coded(
      unavailable("Reading the records took too long. Are the partitions' leaders reachable?"),
      "timeout");
}

// A record's place in the answer's order.
using OrderKey = std::tuple<int64_t, int32_t, int64_t>;  // timestamp, partition, offset

constexpr OrderKey kLastKey{INT64_MAX, INT32_MAX, INT64_MAX};

OrderKey key_of(const MessageRecord& r) { return {r.timestamp, r.partition, r.offset}; }

// What is left of one partition's offered records while the answer is being found.
struct PartitionSide {
  int32_t partition = 0;
  int64_t from = 0;  // offsets [from, to) are not read yet
  int64_t to = 0;
  int64_t taken = 0;  // records read so far
  int64_t chunk = 1;  // records (or offsets) the next plain pass reads
  // Reading backwards, every record not read yet is older than this key. Only a look-up gives
  // such a bound: having read down to the offset found for a time, every record before it is
  // older, whatever the times of the records in between.
  std::optional<OrderKey> unread_below;
};

// Reads the `limit` newest records, each partition offering its last `limit` records before
// `to`, counted as records: transaction markers take offsets but are none.
//
// A merge of sorted runs: every partition gives about 2 x limit / partitions records in a
// first pass; the limit-th record of the answer so far (the bar) then decides which partitions
// may still hold newer records: those whose unread records are not all older than the bar.
// Those are read down to the bar's time, found with one offset-for-time look-up for all of
// them, and, when that is not enough (markers, or fewer records than the limit so far), in
// growing chunks. Only look-ups decide a partition, so the answer stays exact even where a
// producer's clock ran ahead earlier in a partition.
Result<std::vector<MessageRecord>> read_newest_in_order(KafkaClient& admin, KafkaClient& consumer,
                                                        const std::string& topic,
                                                        std::vector<PartitionSide> sides,
                                                        int64_t limit, const RecordCopy& bound) {
  auto deadline = Clock::now() + kQueryReadLimit;
  AnswerOrder order{/*newest_first=*/true};
  std::vector<MessageRecord> records;
  if (sides.empty()) return records;
  int64_t first_chunk = std::clamp<int64_t>(
      (2 * limit + int64_t(sides.size()) - 1) / int64_t(sides.size()), 1, limit);
  for (auto& s : sides) s.chunk = first_chunk;
  // The first pass's look-up, kept when its time turns out to be the bar's own: where many
  // records share the bar's millisecond it decides few partitions, but it is the look-up the
  // next pass would make.
  std::optional<std::pair<int64_t, std::map<TopicPartition, OffsetAt>>> looked_up;
  while (true) {
    std::optional<OrderKey> bar;
    if (records.size() >= size_t(limit)) {
      keep_first(records, size_t(limit), order);
      bar = key_of(records.back());
    }
    auto decided = [&](const PartitionSide& s) {
      if (s.taken >= limit || s.from >= s.to) return true;
      return bar && s.unread_below && *s.unread_below <= *bar;
    };
    std::vector<PartitionSide*> open;
    for (auto& s : sides)
      if (!decided(s)) open.push_back(&s);
    if (open.empty()) break;

    // Every record at or after the bar's time is wanted.
    std::optional<int64_t> time;
    std::map<TopicPartition, OffsetAt> at_time;
    if (bar) {
      time = std::get<0>(*bar);
      if (looked_up && looked_up->first == *time) {
        at_time = std::move(looked_up->second);
      } else {
        std::vector<TopicPartition> partitions;
        for (auto* s : open) partitions.push_back({topic, s->partition});
        auto found = lookup_offsets(admin, partitions, {*time});
        if (!found) return found.error();
        at_time = std::move((*found)[0]);
      }
      looked_up.reset();
    }
    std::vector<ReadRange> ranges;
    std::vector<std::optional<int64_t>> stops;  // per open partition: the looked-up offset
    for (auto* s : open) {
      int64_t room = limit - s->taken;
      std::optional<int64_t> stop;
      if (time) {
        int64_t off = at_time[{topic, s->partition}].offset;
        // -1: no record that recent, so nothing more is wanted.
        stop = off < 0 ? s->to : std::clamp(off, s->from, s->to);
      }
      stops.push_back(stop);
      int64_t from = std::max({stop.value_or(s->to - s->chunk), s->to - room, s->from});
      ranges.push_back({topic, s->partition, from, s->to});
    }
    std::map<int32_t, int64_t> seen;  // records read in this pass, per partition
    // Once the first pass holds `limit` records, it guesses the bar's time from them (the
    // newest share of them that the limit is of all the pass will read) and looks it up while
    // it reads on. When the bar turns out no older than the guess, what was found bounds what
    // is unread just as a look-up after the pass would, and usually decides every partition
    // without making the read wait between passes; otherwise the guess is dropped. (A first
    // pass that reads `limit` records of each partition decides them all by itself.)
    using FoundOffsets = Result<std::vector<std::map<TopicPartition, OffsetAt>>>;
    std::future<FoundOffsets> early;
    int64_t early_time = 0;
    int64_t pass_offsets = 0;
    for (const auto& r : ranges) pass_offsets += r.end - r.start;
    ReadControl control;
    control.deadline = deadline;
    auto outcome = read_ranges(consumer, ranges, control, [&](const rd_kafka_message_t& m) {
      records.push_back(to_record(m, bound));
      ++seen[m.partition];
      if (!time && first_chunk < limit && !early.valid() && records.size() >= size_t(limit)) {
        size_t share = std::clamp<size_t>(
            size_t(double(records.size()) * double(limit) / double(std::max(pass_offsets, limit))),
            1, records.size());
        std::nth_element(records.begin(), records.begin() + long(share - 1), records.end(), order);
        early_time = records[share - 1].timestamp;
        std::vector<TopicPartition> partitions;
        for (auto* s : open) partitions.push_back({topic, s->partition});
        early = std::async(std::launch::async, [&admin, partitions, early_time] {
          return lookup_offsets(admin, partitions, {early_time});
        });
      }
      return RecordVerdict::Continue;
    });
    if (!outcome) return outcome.error();
    if (*outcome == ReadOutcome::TimedOut) {
      consumer.mark_broken();
      return too_slow();
    }

    // A failed look-up or a guess newer than the bar only leaves partitions open; the next
    // pass looks up the bar's own time.
    std::map<TopicPartition, OffsetAt> at_early_time;
    if (early.valid()) {
      auto found = early.get();
      keep_first(records, size_t(limit), order);
      if (found && records.size() == size_t(limit) && early_time <= records.back().timestamp)
        at_early_time = (*found)[0];
      if (!at_early_time.empty() && early_time == records.back().timestamp)
        looked_up.emplace(early_time, at_early_time);
    }
    for (size_t i = 0; i < open.size(); ++i) {
      PartitionSide& s = *open[i];
      const ReadRange& range = ranges[i];
      s.taken += seen[s.partition];
      s.to = range.start;
      // -1: no record that recent anywhere in the partition.
      if (auto at = at_early_time.find({topic, s.partition});
          at != at_early_time.end() && (at->second.offset < 0 || at->second.offset >= range.start))
        s.unread_below =
            std::min(s.unread_below.value_or(kLastKey), OrderKey{early_time, INT32_MIN, INT64_MIN});
      // Read down to the looked-up offset: every record below it is older than `time`.
      if (stops[i] && range.start == *stops[i])
        s.unread_below =
            std::min(s.unread_below.value_or(kLastKey), OrderKey{*time, INT32_MIN, INT64_MIN});
      if (!time) s.chunk = std::min(limit, s.chunk * 4);
    }
    if (records.size() >= 4 * size_t(limit)) keep_first(records, size_t(limit), order);
  }
  keep_first(records, size_t(limit), order);
  return records;
}

// Reads the `limit` records that come first in time, each partition offering its first `limit`
// records from `from`, in one pass. Within a partition records come in offset order and, as
// Kafka's time index assumes, their times do not go backwards; so once the answer holds
// `limit` records, a partition whose next record comes after the limit-th of them (the bar)
// has nothing more to give and its range ends there. Every record is fetched once, and no
// look-up makes the read wait between passes.
Result<std::vector<MessageRecord>> read_forwards_in_order(KafkaClient& consumer,
                                                          const std::string& topic,
                                                          const std::vector<PartitionSide>& sides,
                                                          int64_t limit, const RecordCopy& bound) {
  AnswerOrder order{/*newest_first=*/false};
  std::vector<MessageRecord> records;
  std::vector<ReadRange> ranges;
  for (const auto& s : sides) ranges.push_back({topic, s.partition, s.from, s.to, limit});
  std::optional<OrderKey> bar;
  size_t cut_at = size_t(limit);  // the bar is found again once this many records are held
  ReadControl control;
  control.deadline = Clock::now() + kQueryReadLimit;
  auto outcome = read_ranges(consumer, ranges, control, [&](const rd_kafka_message_t& m) {
    OrderKey key{rd_kafka_message_timestamp(&m, nullptr), m.partition, m.offset};
    if (bar && key > *bar) return RecordVerdict::EndRange;
    records.push_back(to_record(m, bound));
    if (records.size() >= cut_at) {
      std::nth_element(records.begin(), records.begin() + (limit - 1), records.end(), order);
      records.resize(size_t(limit));
      bar = key_of(records[size_t(limit - 1)]);
      cut_at = size_t(limit) + std::max<size_t>(size_t(limit) / 2, 1);
    }
    return RecordVerdict::Continue;
  });
  if (!outcome) return outcome.error();
  if (*outcome == ReadOutcome::TimedOut) {
    consumer.mark_broken();
    return too_slow();
  }
  keep_first(records, size_t(limit), order);
  return records;
}

}  // namespace

Result<std::vector<MessageRecord>> query_messages(KafkaClient& admin, KafkaClient& consumer,
                                                  const MessageQuery& q,
                                                  const QueryOptions& options) {
  auto described = describe_topic_to_read(admin, q.topic);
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
  if (q.position != ReadPosition::Latest)
    return read_forwards_in_order(consumer, q.topic, sides, q.limit, options.copy);
  return read_newest_in_order(admin, consumer, q.topic, std::move(sides), q.limit, options.copy);
}

Result<MessageRecord> fetch_record(KafkaClient& admin, KafkaClient& consumer,
                                   const std::string& topic, int32_t partition, int64_t offset,
                                   RecordDecoder* decoder) {
  auto layout = describe_topic_to_read(admin, topic);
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
                               record = to_record(m, {SIZE_MAX, decoder});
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

MessageRecord preview_of(const MessageRecord& record, size_t max_bytes) {
  if (!record.value || record.value->size() <= max_bytes) return record;
  MessageRecord cut = record;
  const std::string& value = *record.value;
  cut.full_value_size = int64_t(value.size());
  cut.value = value.substr(0, preview_length(value.data(), value.size(), max_bytes));
  return cut;
}

}  // namespace ravlin
