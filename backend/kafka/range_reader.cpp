#include "range_reader.h"

#include <algorithm>
#include <cstring>

namespace ravlin {
namespace {

struct OpenRange {
  const ReadRange* range;
  int64_t taken = 0;
  bool done = false;
};

// Finds a record's range without comparing topic names per record: topics are few, and
// librdkafka's topic handle is stable for the read.
class RangeIndex {
 public:
  explicit RangeIndex(std::vector<OpenRange>& open) : open_(open) {}

  OpenRange* find(const rd_kafka_message_t& m) {
    const char* name = rd_kafka_topic_name(m.rkt);
    for (auto& [topic, handle] : topics_)
      if (handle == m.rkt || (handle == nullptr && *topic == name)) {
        handle = m.rkt;
        return lookup(*topic, m.partition);
      }
    for (const auto& r : open_)
      if (r.range->topic == name) {
        topics_.emplace_back(&r.range->topic, m.rkt);
        return lookup(r.range->topic, m.partition);
      }
    return nullptr;
  }

 private:
  OpenRange* lookup(const std::string& topic, int32_t partition) {
    for (auto& r : open_)
      if (r.range->partition == partition && r.range->topic == topic) return &r;
    return nullptr;
  }

  std::vector<OpenRange>& open_;
  std::vector<std::pair<const std::string*, rd_kafka_topic_t*>> topics_;
};

// Pausing an ended range's partition at once matters more than the call's cost: the pause
// makes the client drop that partition's records already fetched, which the read would
// otherwise take out of the queue one by one only to throw away (most of a read's time when
// the broker sends whole partitions for a few records each).
void pause_partition(KafkaClient& consumer, const ReadRange& range) {
  auto list = make_partition_list(1);
  rd_kafka_topic_partition_list_add(list.get(), range.topic.c_str(), range.partition);
  rd_kafka_pause_partitions(consumer.handle(), list.get());
}

bool fatal_fetch_error(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART ||
         err == RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC || err == RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION;
}

// Leaves the consumer unassigned, whichever way the read ends.
struct AssignmentGuard {
  KafkaClient& consumer;
  ~AssignmentGuard() { rd_kafka_assign(consumer.handle(), nullptr); }
};

}  // namespace

Result<ReadOutcome> read_ranges(KafkaClient& consumer, const std::vector<ReadRange>& ranges,
                                const ReadControl& control, const RecordHandler& on_record) {
  std::vector<OpenRange> open;
  for (const auto& r : ranges)
    if (r.start < r.end) open.push_back({&r});
  ReadProgress progress;
  progress.ranges_total = progress.ranges_open = open.size();
  auto report = [&] {
    if (control.on_progress) control.on_progress(progress);
  };
  if (open.empty()) {
    report();
    return ReadOutcome::Complete;
  }

  auto assignment = make_partition_list(int(open.size()));
  for (const auto& r : open)
    rd_kafka_topic_partition_list_add(assignment.get(), r.range->topic.c_str(), r.range->partition)
        ->offset = r.range->start;
  if (rd_kafka_resp_err_t err = rd_kafka_assign(consumer.handle(), assignment.get()))
    return internal_error(std::string("Cannot start reading: ") + rd_kafka_err2str(err));
  AssignmentGuard unassign{consumer};
  // A pause outlives the assignment in librdkafka: an earlier read on this pooled consumer may
  // have paused the same partitions.
  rd_kafka_resume_partitions(consumer.handle(), assignment.get());

  RangeIndex index(open);
  auto end_range = [&](OpenRange& r) {
    r.done = true;
    --progress.ranges_open;
    if (progress.ranges_open > 0) pause_partition(consumer, *r.range);
  };
  uint64_t mark = consumer.error_mark();
  auto next_report = Clock::now() + control.progress_every;
  while (progress.ranges_open > 0) {
    auto now = Clock::now();
    if (now >= next_report) {
      report();
      next_report = now + control.progress_every;
    }
    if (control.cancel && control.cancel->load()) return ReadOutcome::Cancelled;
    if (now >= control.deadline) return ReadOutcome::TimedOut;
    if (auto fatal = consumer.fatal_error_since(mark)) return *fatal;
    auto wait = std::clamp(std::chrono::duration_cast<Millis>(control.deadline - now), Millis(0),
                           Millis(100));
    MessagePtr m(rd_kafka_consumer_poll(consumer.handle(), int(wait.count())));
    if (!m) continue;
    if (m->err && m->err != RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      if (fatal_fetch_error(m->err)) {
        const char* topic = m->rkt ? rd_kafka_topic_name(m->rkt) : "?";
        return not_found("Topic '" + std::string(topic) +
                         "' cannot be read: " + rd_kafka_err2str(m->err));
      }
      continue;  // transient fetch errors are retried by the client
    }
    OpenRange* r = index.find(*m);
    if (!r || r->done) continue;
    const ReadRange& range = *r->range;
    if (m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      // Nothing more for now; a live range waits for what comes next.
      if (range.end != kNoEnd) end_range(*r);
      continue;
    }
    if (m->offset < range.start) continue;
    if (m->offset >= range.end) {
      end_range(*r);
      continue;
    }
    ++r->taken;
    ++progress.records;
    progress.bytes += m->len + m->key_len;
    RecordVerdict verdict = on_record(*m);
    if (verdict == RecordVerdict::StopAll) {
      report();
      return ReadOutcome::Stopped;
    }
    if (verdict == RecordVerdict::EndRange || m->offset + 1 >= range.end ||
        (range.max_records > 0 && r->taken >= range.max_records))
      end_range(*r);
  }
  report();
  return ReadOutcome::Complete;
}

}  // namespace ravlin
