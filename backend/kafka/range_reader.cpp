#include "range_reader.h"

#include "range_ledger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

namespace ravlin {
namespace {

struct OpenRange {
  const ReadRange* range;
  // In a second look, the offsets whose records alone are handed over; empty: all of them.
  std::vector<OffsetSpan> only{};
  RangeLedger ledger{range->start, range->end};
  int64_t taken = 0;
  bool done = false;

  bool wanted(int64_t offset) const {
    return only.empty() || std::any_of(only.begin(), only.end(), [&](const OffsetSpan& s) {
             return offset >= s.from && offset < s.to;
           });
  }
};

// Finds a record's range without comparing topic names per record (topics are few, and
// librdkafka's topic handle is stable for the read) and without walking the ranges: a read of
// hundreds of partitions would otherwise compare hundreds of ranges for every record.
class RangeIndex {
 public:
  explicit RangeIndex(std::vector<OpenRange>& open) {
    for (auto& r : open) {
      auto topic = std::find_if(topics_.begin(), topics_.end(),
                                [&](const Topic& t) { return *t.name == r.range->topic; });
      if (topic == topics_.end())
        topic = topics_.insert(topics_.end(), Topic{&r.range->topic, nullptr, {}});
      size_t at = size_t(r.range->partition);
      if (topic->by_partition.size() <= at) topic->by_partition.resize(at + 1, nullptr);
      if (!topic->by_partition[at]) topic->by_partition[at] = &r;
    }
  }

  OpenRange* find(const rd_kafka_message_t& m) {
    Topic* topic = topic_of(m.rkt);
    if (!topic || m.partition < 0 || size_t(m.partition) >= topic->by_partition.size())
      return nullptr;
    return topic->by_partition[size_t(m.partition)];
  }

 private:
  struct Topic {
    const std::string* name;
    rd_kafka_topic_t* handle = nullptr;
    std::vector<OpenRange*> by_partition;
  };

  Topic* topic_of(rd_kafka_topic_t* handle) {
    for (auto& t : topics_)
      if (t.handle == handle) return &t;
    const char* name = rd_kafka_topic_name(handle);
    for (auto& t : topics_)
      if (t.handle == nullptr && *t.name == name) {
        t.handle = handle;
        return &t;
      }
    return nullptr;
  }

  std::vector<Topic> topics_;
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

// Records taken from the consumer's queue many at a time: one pass over the queue's lock for a
// whole batch instead of one per record, which at a million records a second is much of the
// read's cost. What a batch holds is released when the next batch is taken or the read ends.
class RecordBatch {
 public:
  static constexpr size_t kSize = 2048;
  RecordBatch() : messages_(kSize) {}
  ~RecordBatch() { release(); }

  // Takes what is waiting; when nothing is, waits up to `wait` for the first record.
  bool take(rd_kafka_queue_t* queue, Millis wait) {
    release();
    ssize_t n = rd_kafka_consume_batch_queue(queue, 0, messages_.data(), messages_.size());
    // With a timeout the call waits until the batch is full, so the wait asks for one record.
    if (n == 0 && wait.count() > 0)
      n = rd_kafka_consume_batch_queue(queue, int(wait.count()), messages_.data(), 1);
    count_ = n > 0 ? size_t(n) : 0;
    return count_ > 0;
  }

  rd_kafka_message_t* next() { return next_ < count_ ? messages_[next_++] : nullptr; }

 private:
  void release() {
    for (size_t i = 0; i < count_; ++i) rd_kafka_message_destroy(messages_[i]);
    count_ = next_ = 0;
  }

  std::vector<rd_kafka_message_t*> messages_;
  size_t count_ = 0;
  size_t next_ = 0;
};

bool fatal_fetch_error(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART ||
         err == RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC || err == RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION;
}

// The failure a fetch error ends the read with: told apart by Kafka's code, since a topic this
// login may not read is no missing topic.
Error fetch_failure(const rd_kafka_message_t& m) {
  std::string topic = m.rkt ? rd_kafka_topic_name(m.rkt) : "";
  if (is_authorization_failure(m.err))
    return authorization_refused(m.err, on_topic(topic),
                                 "read the records of topic '" + topic + "'");
  std::string reason =
      "Topic '" + topic + "' cannot be read: " + std::string(rd_kafka_err2str(m.err));
  if (m.err == RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION)
    return coded(not_found(reason), "partition_not_found", on_partition(topic, m.partition));
  return coded(not_found(reason), "topic_not_found", on_topic(topic));
}

// A consumer learns where a topic's partitions live when it first meets the topic. Met through
// an assignment, the client waits for its once-a-second scan of unknown topics before asking,
// so a fresh consumer's first read of a topic would sit idle for up to a second; a handle
// opened by the application asks at once. The handles are held while the read runs.
std::vector<TopicPtr> open_topics(KafkaClient& consumer, const std::vector<OpenRange>& open) {
  std::vector<TopicPtr> handles;
  for (const auto& r : open) {
    const std::string& topic = r.range->topic;
    bool held = std::any_of(handles.begin(), handles.end(), [&](const TopicPtr& h) {
      return topic == rd_kafka_topic_name(h.get());
    });
    if (held) continue;
    // Without a handle (a name the client refuses) the assignment reports the problem.
    if (TopicPtr handle{rd_kafka_topic_new(consumer.handle(), topic.c_str(), nullptr)})
      handles.push_back(std::move(handle));
  }
  return handles;
}

// Leaves the consumer unassigned, whichever way the read ends.
struct AssignmentGuard {
  KafkaClient& consumer;
  ~AssignmentGuard() { rd_kafka_assign(consumer.handle(), nullptr); }
};

// The client fetches its partitions in the order they became ready to fetch, and starts the
// partitions of one assignment from the highest number down, while its fetching thread picks up
// whichever have started so far: on a consumer whose partitions were read before, a topic's
// first partitions often came last, and a search met a match near the start of partition 0
// only after most of the topic. Assigned in ascending groups, the low partitions are fetched
// first. Each call waits for the client's own thread, so the groups double in size: a few
// calls for hundreds of partitions.
constexpr size_t kFirstAssignGroup = 8;

// Resumes, then assigns, the read's partitions; answers the failure, if any.
//
// A pause outlives the assignment in librdkafka: an earlier read on this pooled consumer may
// have paused the same partitions. They are resumed before they are assigned, not after:
// while the previous read's partitions are still stopping, the client starts the new ones
// later on its own thread, and a start and a resume that cross there can leave a partition
// never fetched (the client drops whichever of the two it numbered first but got last), so
// the read would wait out its time limit.
std::optional<Error> start_partitions(KafkaClient& consumer, const std::vector<OpenRange>& open) {
  std::vector<const ReadRange*> order;
  for (const auto& r : open) order.push_back(r.range);
  std::stable_sort(order.begin(), order.end(), [](const ReadRange* a, const ReadRange* b) {
    return std::tie(a->topic, a->partition) < std::tie(b->topic, b->partition);
  });
  auto list_of = [&](size_t from, size_t to) {
    auto list = make_partition_list(int(to - from));
    for (size_t i = from; i < to; ++i)
      rd_kafka_topic_partition_list_add(list.get(), order[i]->topic.c_str(), order[i]->partition)
          ->offset = order[i]->start;
    return list;
  };
  rd_kafka_resume_partitions(consumer.handle(), list_of(0, order.size()).get());
  for (size_t from = 0, size = kFirstAssignGroup; from < order.size(); from += size, size *= 2) {
    auto group = list_of(from, std::min(order.size(), from + size));
    if (rd_kafka_error_t* error = rd_kafka_incremental_assign(consumer.handle(), group.get())) {
      std::string text = rd_kafka_error_string(error);
      rd_kafka_error_destroy(error);
      return internal_error("Cannot start reading: " + text);
    }
  }
  return std::nullopt;
}

// One pass over the open ranges, on the consumer assigned for it: the read loop proper.
Result<ReadOutcome> read_pass(KafkaClient& consumer, std::vector<OpenRange>& open,
                              const ReadControl& control, const RecordHandler& on_record,
                              ReadProgress& progress) {
  progress.ranges_open = open.size();
  auto report = [&] {
    if (control.on_progress) control.on_progress(progress);
  };
  auto topics = open_topics(consumer, open);
  AssignmentGuard unassign{consumer};
  if (auto failed = start_partitions(consumer, open)) return *failed;

  RangeIndex index(open);
  auto end_range = [&](OpenRange& r) {
    r.done = true;
    --progress.ranges_open;
    if (progress.ranges_open > 0) pause_partition(consumer, *r.range);
  };
  uint64_t mark = consumer.error_mark();
  QueuePtr queue(rd_kafka_queue_get_consumer(consumer.handle()));
  RecordBatch batch;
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
    if (!batch.take(queue.get(), wait)) continue;
    while (rd_kafka_message_t* m = batch.next()) {
      if (m->err && m->err != RD_KAFKA_RESP_ERR__PARTITION_EOF) {
        if (fatal_fetch_error(m->err)) return fetch_failure(*m);
        continue;  // transient fetch errors are retried by the client
      }
      OpenRange* r = index.find(*m);
      if (!r || r->done) continue;
      const ReadRange& range = *r->range;
      if (m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
        // Nothing more for now; a live range waits for what comes next. A signal from behind
        // what this range was handed is not about its records.
        if (r->ledger.end_of_partition(m->offset) && range.end != kNoEnd) end_range(*r);
        continue;
      }
      if (m->offset >= range.end) {
        r->ledger.take(m->offset);
        end_range(*r);
        continue;
      }
      if (!r->ledger.take(m->offset)) continue;
      if (!r->wanted(m->offset)) continue;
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
  }
  return ReadOutcome::Complete;
}

// Where a pass saw offsets at a range's beginning or end give no record, the second look reads
// just those offsets again and hands over what they hold. Where the log was compacted or holds
// transaction markers it finds nothing and costs a short read; where the first pass missed
// records (its fetch position was not where the range starts, or an end signal was not about
// this read), it finds them, so the read is whole either way.
std::vector<ReadRange> second_look_ranges(const std::vector<OpenRange>& open,
                                          std::vector<std::vector<OffsetSpan>>& spans) {
  std::vector<ReadRange> again;
  for (const auto& r : open) {
    if (r.range->end == kNoEnd || !r.ledger.needs_second_look()) continue;
    std::vector<OffsetSpan> look;
    for (const auto& gap : {r.ledger.leading_gap(), r.ledger.trailing_gap()})
      if (gap) look.push_back(*gap);
    again.push_back({r.range->topic, r.range->partition, look.front().from, look.back().to,
                     r.range->max_records});
    spans.push_back(std::move(look));
  }
  return again;
}

}  // namespace

Result<ReadOutcome> read_ranges(KafkaClient& consumer, const std::vector<ReadRange>& ranges,
                                const ReadControl& control, const RecordHandler& on_record) {
  std::vector<OpenRange> open;
  for (const auto& r : ranges)
    if (r.start < r.end) open.push_back(OpenRange{&r});
  ReadProgress progress;
  progress.ranges_total = open.size();
  auto report = [&] {
    if (control.on_progress) control.on_progress(progress);
  };
  if (!open.empty()) {
    auto outcome = read_pass(consumer, open, control, on_record, progress);
    if (!outcome || *outcome != ReadOutcome::Complete) return outcome;

    std::vector<std::vector<OffsetSpan>> spans;
    std::vector<ReadRange> again = second_look_ranges(open, spans);
    if (!again.empty()) {
      std::vector<OpenRange> looking;
      for (size_t i = 0; i < again.size(); ++i)
        looking.push_back(OpenRange{&again[i], std::move(spans[i])});
      uint64_t before = progress.records;
      outcome = read_pass(consumer, looking, control, on_record, progress);
      if (!outcome || *outcome != ReadOutcome::Complete) return outcome;
      if (progress.records > before)
        std::fprintf(stderr,
                     "ravlin-backend: a read of %zu partition(s) of '%s' missed %llu record(s) "
                     "at first; read again, they were found\n",
                     again.size(), again.front().topic.c_str(),
                     (unsigned long long)(progress.records - before));
    }
  }
  progress.ranges_open = 0;
  report();
  return ReadOutcome::Complete;
}

}  // namespace ravlin
