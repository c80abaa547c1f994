/*
 * Gives tests two views of a topic's data: one read straight from Kafka through librdkafka, one
 * gathered from the backend's HTTP stream. The Kafka read first records where each partition ends,
 * then polls from the low watermarks until those ends are reached or 30 seconds pass. Its checks
 * are non-fatal expectations, so a read that times out still returns the records it has. The HTTP
 * side cuts the received bytes at newlines and stores each parsed line, and the lookups by type
 * search those stored lines.
 */
#include "testing/plain_read.h"

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <map>

namespace ravlin::testing {

std::vector<PlainRecord> read_whole_topic(const std::string& topic, const std::string& bootstrap) {
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // Without auto commit the read leaves no group offsets behind. End-of-partition events arrive as
  // messages with `err` set, which the poll loop skips.
  for (auto [k, v] :
       std::vector<std::pair<const char*, std::string>>{{"bootstrap.servers", bootstrap},
                                                        {"group.id", "plain-read"},
                                                        {"enable.auto.commit", "false"},
                                                        {"enable.partition.eof", "true"},
                                                        {"isolation.level", "read_uncommitted"}})
    EXPECT_EQ(rd_kafka_conf_set(conf, k, v.c_str(), err, sizeof err), RD_KAFKA_CONF_OK) << err;
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  EXPECT_NE(rk, nullptr) << err;
  const rd_kafka_metadata_t* meta = nullptr;
  rd_kafka_topic_t* handle = rd_kafka_topic_new(rk, topic.c_str(), nullptr);
  EXPECT_EQ(rd_kafka_metadata(rk, 0, handle, &meta, 10000), RD_KAFKA_RESP_ERR_NO_ERROR);
  rd_kafka_topic_destroy(handle);
  std::map<int, int64_t> ends;
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
  for (int i = 0; meta && i < meta->topics[0].partition_cnt; ++i) {
    int p = meta->topics[0].partitions[i].id;
    int64_t low = 0, high = 0;
    EXPECT_EQ(rd_kafka_query_watermark_offsets(rk, topic.c_str(), p, &low, &high, 10000),
              RD_KAFKA_RESP_ERR_NO_ERROR);
    // Only partitions with records are waited for: an empty one would never deliver the record
    // that removes it from `ends`.
    if (low < high) ends[p] = high;
    rd_kafka_topic_partition_list_add(list, topic.c_str(), p)->offset = low;
  }
  if (meta) rd_kafka_metadata_destroy(meta);
  rd_kafka_assign(rk, list);
  rd_kafka_topic_partition_list_destroy(list);

  std::vector<PlainRecord> records;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ends.empty() && std::chrono::steady_clock::now() < deadline) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 200);
    if (!m) continue;
    // `count` comes before `ends[...]`, which would insert a missing partition. Records written
    // after the ends were taken are dropped.
    if (!m->err && ends.count(m->partition) && m->offset < ends[m->partition]) {
      PlainRecord r;
      r.partition = m->partition;
      r.offset = m->offset;
      r.timestamp = rd_kafka_message_timestamp(m, nullptr);
      // A null pointer leaves the optional empty, which keeps a null key or value apart from one
      // of zero length.
      if (m->key) r.key = std::string(static_cast<char*>(m->key), m->key_len);
      if (m->payload) r.value = std::string(static_cast<char*>(m->payload), m->len);
      rd_kafka_headers_t* headers = nullptr;
      if (rd_kafka_message_headers(m, &headers) == RD_KAFKA_RESP_ERR_NO_ERROR) {
        const char* name;
        const void* value;
        size_t size;
        for (size_t i = 0; rd_kafka_header_get_all(headers, i, &name, &value, &size) ==
                           RD_KAFKA_RESP_ERR_NO_ERROR;
             ++i)
          r.headers.emplace_back(name, value ? std::optional<std::string>(std::string(
                                                   static_cast<const char*>(value), size))
                                             : std::nullopt);
      }
      records.push_back(std::move(r));
      // With a high watermark of 8 the last record is at offset 7, and 7 + 1 >= 8 finishes the
      // partition.
      if (m->offset + 1 >= ends[m->partition]) ends.erase(m->partition);
    }
    rd_kafka_message_destroy(m);
  }
  EXPECT_TRUE(ends.empty()) << "the plain read did not reach every partition's end";
  rd_kafka_consumer_close(rk);
  rd_kafka_destroy(rk);
  // Polling mixes partitions but keeps each one's offset order, which a stable sort preserves:
  // (1,0), (0,0), (1,1) becomes (0,0), (1,0), (1,1).
  std::stable_sort(records.begin(), records.end(), [](const PlainRecord& a, const PlainRecord& b) {
    return a.partition < b.partition;
  });
  return records;
}

std::vector<nlohmann::json> StreamedAnswer::of_type(const std::string& type) const {
  std::vector<nlohmann::json> out;
  for (const auto& l : lines)
    if (l.value("type", "") == type) out.push_back(l);
  return out;
}

// Null when no line has the type. The pointer leads into `lines`, so it must not outlive the
// answer or a change to that vector.
const nlohmann::json* StreamedAnswer::last(const std::string& type) const {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->value("type", "") == type) return &*it;
  return nullptr;
}

StreamedAnswer stream_post(const BackendProcess& backend, const std::string& path,
                           const nlohmann::json& body,
                           const std::function<bool(const nlohmann::json&)>& keep_going) {
  httplib::Client client("127.0.0.1", backend.port());
  client.set_read_timeout(60, 0);
  StreamedAnswer answer;
  std::string pending;
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.headers = backend.auth();
  req.set_header("Content-Type", "application/json");
  req.body = body.dump();
  bool closed_early = false;
  // Chunks need not end at a line's end, so `pending` carries the rest over: `{"a":1}\n{"b"`
  // followed by `:2}\n` gives two lines.
  req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    pending.append(data, size);
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      answer.lines.push_back(nlohmann::json::parse(pending.substr(0, newline), nullptr, false));
      pending.erase(0, newline + 1);
      // The expression sets the flag and yields false, which makes httplib drop the connection.
      if (keep_going && !keep_going(answer.lines.back())) return !(closed_early = true);
    }
    return true;
  };
  auto result = client.send(req);
  // A cancelled request has no result, so a deliberate close is counted as 200; any other failed
  // send leaves the status at 0.
  if (result)
    answer.status = result->status;
  else if (closed_early)
    answer.status = 200;
  if (!pending.empty()) answer.lines.push_back(nlohmann::json::parse(pending, nullptr, false));
  return answer;
}

}  // namespace ravlin::testing
