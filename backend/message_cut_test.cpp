// Message queries over many partitions checked against what Kafka's own console consumer reads
// from the same topic: the answer must be the records the query's meaning selects, whatever
// the backend skips while finding them. The fixtures are shaped where a time cut goes wrong:
// timestamps tied across partitions, empty partitions, partitions whose records all lie on one
// side of the cut, deleted records at the start, and transaction markers between records.
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

struct Query {
  json partition;
  std::string position;
  json timestamp;
  int limit;
};

std::string label(const Query& q) {
  return q.position + " " + std::to_string(q.limit) +
         (q.partition.is_null() ? "" : " of p" + q.partition.dump()) +
         (q.timestamp.is_null() ? "" : " from " + q.timestamp.dump());
}

std::string position_of(int partition, int64_t offset) {
  return "p" + std::to_string(partition) + "@" + std::to_string(offset);
}

// What a query means: each partition offers its first (or from the time, or last) `limit`
// records, and the answer keeps the `limit` first of them by (timestamp, partition, offset).
std::vector<std::string> meaning(std::vector<ConsumedRecord> all, const Query& q) {
  auto by_offset = [](const ConsumedRecord& a, const ConsumedRecord& b) {
    return std::tie(a.partition, a.offset) < std::tie(b.partition, b.offset);
  };
  std::sort(all.begin(), all.end(), by_offset);
  std::vector<ConsumedRecord> offered;
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    while (j < all.size() && all[j].partition == all[i].partition) ++j;
    if (q.partition.is_null() || q.partition.get<int>() == all[i].partition) {
      std::vector<ConsumedRecord> part(all.begin() + long(i), all.begin() + long(j));
      if (q.position == "timestamp") {
        auto first = std::find_if(part.begin(), part.end(), [&](const auto& r) {
          return r.timestamp >= q.timestamp.get<int64_t>();
        });
        part.erase(part.begin(), first);
      }
      if (q.position == "latest" && part.size() > size_t(q.limit))
        part.erase(part.begin(), part.end() - q.limit);
      if (q.position != "latest" && part.size() > size_t(q.limit)) part.resize(size_t(q.limit));
      offered.insert(offered.end(), part.begin(), part.end());
    }
    i = j;
  }
  auto older = [](const ConsumedRecord& a, const ConsumedRecord& b) {
    return std::tie(a.timestamp, a.partition, a.offset) <
           std::tie(b.timestamp, b.partition, b.offset);
  };
  std::sort(offered.begin(), offered.end(), older);
  if (q.position == "latest") std::reverse(offered.begin(), offered.end());
  if (offered.size() > size_t(q.limit)) offered.resize(size_t(q.limit));
  std::vector<std::string> out;
  for (const auto& r : offered) out.push_back(position_of(r.partition, r.offset));
  return out;
}

class MessageCut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ = std::make_unique<BackendProcess>();
  }

  Answer post_query(const std::string& topic, const Query& q, bool preview = false) {
    return backend_->post("/api/messages/query", {{"cluster", plaintext_connection()},
                                                  {"topic", topic},
                                                  {"partition", q.partition},
                                                  {"position", q.position},
                                                  {"timestamp", q.timestamp},
                                                  {"limit", q.limit},
                                                  {"preview", preview}});
  }

  std::vector<std::string> answer(const std::string& topic, const Query& q) {
    Answer a = post_query(topic, q);
    EXPECT_EQ(a.status, 200) << a.body;
    std::vector<std::string> out;
    for (const auto& m : a.body["messages"])
      out.push_back(position_of(m["partition"].get<int>(), m["offset"].get<int64_t>()));
    return out;
  }

  void expect_meaning(const std::string& topic, int record_count,
                      const std::vector<Query>& queries) {
    auto all = consume_with_kafka_tool(topic, record_count);
    ASSERT_EQ(all.size(), size_t(record_count)) << "Kafka's console consumer read too few records";
    for (const auto& q : queries) {
      SCOPED_TRACE(label(q));
      EXPECT_EQ(answer(topic, q), meaning(all, q));
    }
  }

  json cluster() const { return plaintext_connection(); }

  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};

constexpr int64_t kBase = 1700000000000;

TEST_F(MessageCut, AnswersMeanTheSameWhereTheCutIsHard) {
  // p0 stays empty; p1 holds only old records; p2 and p3 hold newer ones whose times tie
  // across the two partitions and within each (three records per millisecond step); p4's
  // first ten records are deleted.
  std::string topic = unique_name("cut");
  seed_.create_topic(topic, 5);
  std::vector<KafkaSeed::Record> records;
  for (int i = 0; i < 12; ++i) records.push_back({1, "old", kBase + i});
  for (int i = 0; i < 60; ++i) {
    records.push_back({2, "new", kBase + 100000 + (i / 3) * 10});
    records.push_back({3, "new", kBase + 100000 + (i / 3) * 10});
  }
  for (int i = 0; i < 30; ++i) records.push_back({4, "mid", kBase + 50000 + i * 100});
  seed_.produce_all(topic, records);
  Answer deleted =
      backend_->post("/api/messages/delete",
                     {{"cluster", cluster()}, {"topic", topic}, {"partition", 4}, {"offset", 9}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;

  expect_meaning(topic, int(records.size()) - 10,
                 {
                     {nullptr, "latest", nullptr, 1},
                     {nullptr, "latest", nullptr, 7},
                     {nullptr, "latest", nullptr, 50},
                     {nullptr, "latest", nullptr, 1000},
                     {nullptr, "earliest", nullptr, 1},
                     {nullptr, "earliest", nullptr, 5},
                     {nullptr, "earliest", nullptr, 20},
                     {nullptr, "earliest", nullptr, 1000},
                     {nullptr, "timestamp", kBase + 5, 4},
                     {nullptr, "timestamp", kBase + 51000, 25},
                     {nullptr, "timestamp", kBase + 100050, 9},
                     {nullptr, "timestamp", kBase + 100000 + 190, 10},
                     {nullptr, "timestamp", kBase + 999999, 10},
                     {4, "earliest", nullptr, 3},
                     {4, "latest", nullptr, 30},
                     {0, "latest", nullptr, 10},
                 });
}

TEST_F(MessageCut, EveryRecordAtOneTimeIsOneTie) {
  std::string topic = unique_name("tie");
  seed_.create_topic(topic, 4);
  std::vector<KafkaSeed::Record> records;
  for (int i = 0; i < 40; ++i) records.push_back({i % 4, "same", kBase});
  seed_.produce_all(topic, records);
  expect_meaning(topic, 40,
                 {{nullptr, "latest", nullptr, 6},
                  {nullptr, "earliest", nullptr, 6},
                  {nullptr, "timestamp", kBase, 6},
                  {nullptr, "timestamp", kBase + 1, 6}});
}

// A producer's clock may run ahead for a while: "latest" keeps the newest times among each
// partition's last records wherever they lie, not just the records at the very end.
TEST_F(MessageCut, LatestFindsANewerTimeEarlierInThePartition) {
  std::string topic = unique_name("clock");
  seed_.create_topic(topic, 3);
  std::vector<KafkaSeed::Record> records;
  for (int i = 0; i < 12; ++i) records.push_back({0, "p0", i == 3 ? kBase + 90000 : kBase + i});
  for (int p = 1; p < 3; ++p)
    for (int i = 0; i < 12; ++i) records.push_back({p, "rest", kBase + 1000 + i});
  seed_.produce_all(topic, records);
  expect_meaning(topic, int(records.size()),
                 {{nullptr, "latest", nullptr, 9},
                  {nullptr, "latest", nullptr, 1},
                  {0, "latest", nullptr, 9}});
}

// A committed transaction leaves a marker after its records; the marker takes an offset but
// is no record, so "the last N" must count records to give N of them.
TEST_F(MessageCut, LatestCountsRecordsNotOffsetsOnATransactionalTopic) {
  std::string topic = unique_name("tx");
  seed_.create_topic(topic, 3);
  std::vector<KafkaSeed::Record> records;
  // The producer's clock: a marker takes the time it is written, so chosen times in the past
  // would put each marker after the records that follow it in time.
  for (int i = 0; i < 24; ++i) records.push_back({i % 3, "tx" + std::to_string(i)});
  seed_.produce_in_transactions(topic, records);
  auto all = consume_with_kafka_tool(topic, 24);
  ASSERT_EQ(all.size(), 24u);
  std::vector<int64_t> times;
  for (const auto& r : all) times.push_back(r.timestamp);
  std::sort(times.begin(), times.end());
  expect_meaning(topic, 24,
                 {{0, "latest", nullptr, 8},
                  {0, "latest", nullptr, 5},
                  {nullptr, "latest", nullptr, 10},
                  {nullptr, "latest", nullptr, 24},
                  {nullptr, "earliest", nullptr, 10},
                  {nullptr, "timestamp", times[8], 10}});
  EXPECT_EQ(answer(topic, {0, "latest", nullptr, 8}).size(), 8u);
}

TEST_F(MessageCut, LongValuesComeAsAPreviewAndWholeByTheirAddress) {
  std::string topic = unique_name("preview");
  seed_.create_topic(topic, 1);
  std::string text(10000, 'a');
  text.replace(4095, 2, "\xC3\xA9");  // a two-byte character across the preview's edge
  std::string binary(9000, '\xFF');
  seed_.produce_all(topic, {{0, text}, {0, binary}, {0, "short"}});

  Answer listed = post_query(topic, {0, "earliest", nullptr, 10}, /*preview=*/true);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json& m = listed.body["messages"];
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]["value"], text.substr(0, 4095)) << "cut before the character, not inside it";
  EXPECT_EQ(m[0]["valueTruncated"], true);
  EXPECT_EQ(m[0]["valueSize"], 10000);
  EXPECT_EQ(m[1]["valueSize"], 9000);
  EXPECT_EQ(m[1]["valueBase64"].get<std::string>().size(), 4 * ((4096 + 2) / 3));
  EXPECT_FALSE(m[2].contains("valueTruncated"));
  EXPECT_EQ(m[2]["value"], "short");

  Answer whole = post_query(topic, {0, "earliest", nullptr, 10});
  EXPECT_EQ(whole.body["messages"][0]["value"], text);
  EXPECT_FALSE(whole.body["messages"][0].contains("valueTruncated"));

  auto fetch = [&](json partition, json offset) {
    return backend_->post(
        "/api/messages/record",
        {{"cluster", cluster()}, {"topic", topic}, {"partition", partition}, {"offset", offset}});
  };
  Answer first = fetch(0, 0);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body["value"], text);
  EXPECT_EQ(first.body["offset"], 0);
  EXPECT_FALSE(first.body.contains("valueTruncated"));
  Answer second = fetch(0, 1);
  EXPECT_EQ(second.body["valueBase64"].get<std::string>().size(), 12000u);

  struct Miss {
    const char* what;
    json partition, offset;
    int status;
  } misses[] = {
      {"past the end", 0, 3, 404},
      {"no such partition", 5, 0, 404},
      {"negative offset", 0, -1, 400},
      {"offset missing", 0, nullptr, 400},
  };
  for (const auto& miss : misses) {
    SCOPED_TRACE(miss.what);
    Answer a = fetch(miss.partition, miss.offset);
    EXPECT_EQ(a.status, miss.status) << a.body;
    EXPECT_TRUE(a.body["error"].is_string());
  }
}

TEST_F(MessageCut, AFullRecordAtATransactionMarkerIsNotFound) {
  std::string topic = unique_name("marker");
  seed_.create_topic(topic, 1);
  seed_.produce_in_transactions(topic, {{0, "one"}, {0, "two"}});
  // Offsets: 0 "one", 1 marker, 2 "two", 3 marker.
  auto fetch = [&](int offset) {
    return backend_->post(
        "/api/messages/record",
        {{"cluster", cluster()}, {"topic", topic}, {"partition", 0}, {"offset", offset}});
  };
  EXPECT_EQ(fetch(2).body["value"], "two");
  Answer marker = fetch(1);
  EXPECT_EQ(marker.status, 404) << marker.body;
  EXPECT_NE(marker.body["error"].get<std::string>().find("transaction marker"), std::string::npos)
      << marker.body;
}

}  // namespace
}  // namespace ravlin::testing
