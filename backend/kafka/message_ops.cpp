#include "message_ops.h"

#include <algorithm>
#include <thread>

#include "record_headers.h"

namespace ravlin {
namespace {

// A query reads at most this long; a partition whose leader is gone must not hold it forever.
constexpr Millis kQueryReadLimit{25000};

struct PartitionRead {
  int64_t start = 0;
  int64_t stop = 0;  // end offset when the query began: nothing at or past it is read
  int count = 0;
  bool done = false;
};

bool older(const MessageRecord& a, const MessageRecord& b) {
  return std::tie(a.timestamp, a.partition, a.offset) < std::tie(b.timestamp, b.partition, b.offset);
}

// Keeps the `limit` records that come first in the answer's order, dropping the rest.
void keep_first(std::vector<MessageRecord>& records, size_t limit, bool newest_first) {
  auto before = [newest_first](const MessageRecord& a, const MessageRecord& b) {
    return newest_first ? older(b, a) : older(a, b);
  };
  if (records.size() > limit) {
    std::nth_element(records.begin(), records.begin() + long(limit), records.end(), before);
    records.resize(limit);
  }
  std::sort(records.begin(), records.end(), before);
}

MessageRecord to_record(const rd_kafka_message_t* m) {
  MessageRecord r;
  r.partition = m->partition;
  r.offset = m->offset;
  r.timestamp = rd_kafka_message_timestamp(m, nullptr);
  if (m->key) r.key = std::string(static_cast<const char*>(m->key), m->key_len);
  if (m->payload) r.value = std::string(static_cast<const char*>(m->payload), m->len);
  r.headers = headers_of(m);
  return r;
}

Result<std::map<int32_t, PartitionRead>> plan_reads(KafkaClient& admin, const MessageQuery& q,
                                                     const TopicLayout& layout) {
  std::vector<TopicPartition> partitions;
  for (const auto& p : layout.partitions)
    if (!q.partition || *q.partition == p.id) partitions.push_back({q.topic, p.id});
  auto earliest = list_offsets(admin, partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(admin, partitions, kLatestSpec);
  if (!latest) return latest.error();
  std::map<TopicPartition, int64_t> from_time;
  if (q.position == ReadPosition::Timestamp) {
    auto found = list_offsets(admin, partitions, q.timestamp);
    if (!found) return found.error();
    from_time = std::move(*found);
  }

  std::map<int32_t, PartitionRead> reads;
  for (const auto& tp : partitions) {
    PartitionRead read;
    read.stop = (*latest)[tp];
    int64_t low = (*earliest)[tp];
    switch (q.position) {
      case ReadPosition::Earliest: read.start = low; break;
      case ReadPosition::Latest: read.start = std::max(low, read.stop - q.limit); break;
      case ReadPosition::Timestamp: {
        int64_t at = from_time[tp];
        read.start = at < 0 ? read.stop : std::max(low, at);  // -1: nothing that recent
        break;
      }
    }
    if (read.start < read.stop) reads[tp.partition] = read;
  }
  return reads;
}

}  // namespace

Result<std::vector<MessageRecord>> query_messages(KafkaClient& admin, KafkaClient& consumer, const MessageQuery& q) {
  auto described = describe_topic_layout(admin, q.topic);
  if (!described) return described.error();
  const TopicLayout& layout = *described;
  auto readable = q.partition ? check_partition(layout, *q.partition) : check_all_partitions(layout);
  if (!readable) return readable.error();
  auto planned = plan_reads(admin, q, layout);
  if (!planned) return planned.error();
  auto& reads = *planned;
  std::vector<MessageRecord> records;
  if (reads.empty()) return records;

  auto assignment = make_partition_list(int(reads.size()));
  for (const auto& [partition, read] : reads)
    rd_kafka_topic_partition_list_add(assignment.get(), q.topic.c_str(), partition)->offset = read.start;
  if (rd_kafka_resp_err_t err = rd_kafka_assign(consumer.handle(), assignment.get()))
    return internal_error(std::string("Cannot start reading: ") + rd_kafka_err2str(err));

  const bool newest_first = q.position == ReadPosition::Latest;
  const size_t limit = size_t(q.limit);
  size_t open = reads.size();
  uint64_t mark = consumer.error_mark();
  auto deadline = Clock::now() + kQueryReadLimit;
  while (open > 0) {
    if (Clock::now() >= deadline) {
      consumer.mark_broken();
      return unavailable("Reading the messages took too long. Are the partitions' leaders reachable?");
    }
    if (auto fatal = consumer.fatal_error_since(mark)) return *fatal;
    MessagePtr m(rd_kafka_consumer_poll(consumer.handle(), 100));
    if (!m) continue;
    auto it = reads.find(m->partition);
    if (m->err && m->err != RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      if (m->err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART || m->err == RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED)
        return not_found("Topic '" + q.topic + "' cannot be read: " + rd_kafka_err2str(m->err));
      continue;  // transient fetch errors are retried by the client
    }
    if (it == reads.end() || it->second.done) continue;
    PartitionRead& read = it->second;
    bool past_end = m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF || m->offset >= read.stop;
    if (!past_end) {
      records.push_back(to_record(m.get()));
      ++read.count;
      if (records.size() >= 4 * limit) keep_first(records, limit, newest_first);
    }
    // Every partition contributes at most `limit` records to a global cut of `limit`.
    if (past_end || m->offset + 1 >= read.stop || (!newest_first && read.count >= q.limit)) {
      read.done = true;
      --open;
    }
  }
  keep_first(records, limit, newest_first);
  return records;
}

Result<Done> produce_message(KafkaClient& admin, const ProduceRequest& request) {
  // Checked first: librdkafka would otherwise hold a record for an unknown topic until it times out.
  auto layout = describe_topic_layout(admin, request.topic);
  if (!layout) return layout.error();
  if (request.partition) {
    auto exists = check_partition(*layout, *request.partition);
    if (!exists) return exists.error();
  }
  return admin.produce_and_wait(request.topic, request.partition.value_or(RD_KAFKA_PARTITION_UA),
                                request.key ? &*request.key : nullptr, request.value, make_headers(request.headers));
}

Result<Done> delete_records(KafkaClient& admin, const DeleteRecordsRequest& request) {
  auto layout = describe_topic_layout(admin, request.topic);
  if (!layout) return layout.error();
  auto exists = check_partition(*layout, request.partition);
  if (!exists) return exists.error();
  TopicPartition tp{request.topic, request.partition};
  auto latest = list_offsets(admin, {tp}, kLatestSpec);
  if (!latest) return latest.error();
  int64_t end = (*latest)[tp];
  if (request.offset >= end)
    return bad_request("Offset " + std::to_string(request.offset) + " is past the last record of partition " +
                       std::to_string(request.partition) + " (its end offset is " + std::to_string(end) + ").");

  auto list = make_partition_list(1);
  rd_kafka_topic_partition_list_add(list.get(), request.topic.c_str(), request.partition)->offset = request.offset + 1;
  using DeleteRecordsPtr = std::unique_ptr<rd_kafka_DeleteRecords_t, Deleter<rd_kafka_DeleteRecords_destroy>>;
  DeleteRecordsPtr del(rd_kafka_DeleteRecords_new(list.get()));
  rd_kafka_DeleteRecords_t* dels[] = {del.get()};
  auto call = start_admin_call(admin, RD_KAFKA_ADMIN_OP_DELETERECORDS);
  rd_kafka_DeleteRecords(admin.handle(), dels, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(admin, call, "Deleting records");
  if (!event) return event.error();
  const auto* offsets = rd_kafka_DeleteRecords_result_offsets(rd_kafka_event_DeleteRecords_result(event->get()));
  for (int i = 0; offsets && i < offsets->cnt; ++i)
    if (offsets->elems[i].err)
      return refused("Kafka refused to delete the records: " + std::string(rd_kafka_err2str(offsets->elems[i].err)));

  // The leader has moved its low watermark; wait until a read sees it too.
  auto deadline = Clock::now() + Millis(5000);
  while (true) {
    auto earliest = list_offsets(admin, {tp}, kEarliestSpec);
    if (!earliest) return earliest.error();
    if ((*earliest)[tp] > request.offset) return Done{};
    if (Clock::now() >= deadline)
      return internal_error("Kafka accepted the deletion but the partition's earliest offset has not moved yet.");
    std::this_thread::sleep_for(Millis(50));
  }
}

}  // namespace ravlin
