// Message queries, produce and delete against the real broker, with records whose partitions,
// timestamps and bytes the test chose.
#include <gtest/gtest.h>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// Drives the backend over HTTP against a real broker and checks what it answers. Records are
// usually planted by the seed client, which writes to Kafka without the backend, and then read
// back through query(); the produce and delete tests go the other way and have Kafka's own tools
// confirm the result. The tests share no topics: each makes its own under a unique name, so
// offsets start at 0 and can be written out as literals. Within a test the order of writes
// matters, because it fixes those offsets.
class MessagesApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running, so no test meets the null
    // backend_ that is left behind.
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ = std::make_unique<BackendProcess>();
  }

  // The json parameters let a caller pass null, which asks for all partitions, no start time or
  // the default limit. A wrong status is recorded without ending the test, so callers that index
  // into the result first assert its size.
  json query(const std::string& topic, json partition, const std::string& position, json timestamp,
             json limit) {
    Answer a = backend_->post("/api/messages/query", {{"cluster", plaintext_connection()},
                                                      {"topic", topic},
                                                      {"partition", partition},
                                                      {"position", position},
                                                      {"timestamp", timestamp},
                                                      {"limit", limit}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body["messages"];
  }

  // A pointer, so that the process starts only after the broker check in SetUp; the seed below is
  // constructed before that check runs.
  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};

// "p<partition>@<offset>" for each record, in answer order.
std::vector<std::string> positions(const json& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    out.push_back("p" + std::to_string(m["partition"].get<int>()) + "@" +
                  std::to_string(m["offset"].get<int64_t>()));
  return out;
}

TEST_F(MessagesApi, QueriesCutGloballyByTimestampOverAllPartitions) {
  std::string topic = unique_name("interleaved");
  seed_.create_topic(topic, 3);
  // Record i goes to partition i % 3 at time base + 10 * i: the global order by time weaves
  // through the partitions, so a per-partition cut would give other records.
  const int64_t base = 1700000000000;
  // Record 5, for example, lands in partition 2 at offset 1 with time base + 50. Offsets follow
  // from the loop order, since every partition is new and gets its records one by one.
  for (int i = 0; i < 12; ++i)
    seed_.produce(topic, i % 3, "k" + std::to_string(i), "v" + std::to_string(i), base + 10 * i);

  struct Case {
    const char* what;
    // Kept as json because null is a value under test here: it means all partitions.
    json partition;
    std::string position;
    json timestamp, limit;
    // Order counts as well as content. The four latest are records 11, 10, 9 and 8, hence p2@3,
    // p1@3, p0@3, p2@2. A start at base + 55 falls between records 5 and 6, so the answer begins
    // with record 6, which is p0@2. In partition 0 the times are base + 0, 30, 60 and 90, so base
    // + 31 leaves offsets 2 and 3.
    std::vector<std::string> expected;
  } cases[] = {
      {"earliest, all partitions",
       nullptr,
       "earliest",
       nullptr,
       4,
       {"p0@0", "p1@0", "p2@0", "p0@1"}},
      {"latest, all partitions, newest first",
       nullptr,
       "latest",
       nullptr,
       4,
       {"p2@3", "p1@3", "p0@3", "p2@2"}},
      {"from a time, all partitions", nullptr, "timestamp", base + 55, 3, {"p0@2", "p1@2", "p2@2"}},
      {"earliest, one partition", 1, "earliest", nullptr, 2, {"p1@0", "p1@1"}},
      {"latest, one partition", 1, "latest", nullptr, 2, {"p1@3", "p1@2"}},
      {"latest, more than there is", 2, "latest", nullptr, 1000, {"p2@3", "p2@2", "p2@1", "p2@0"}},
      {"from a time in one partition", 0, "timestamp", base + 31, 10, {"p0@2", "p0@3"}},
      {"from a time after every record", nullptr, "timestamp", base + 100000, 10, {}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, as all cases share the one comparison below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(positions(query(topic, c.partition, c.position, c.timestamp, c.limit)), c.expected);
  }
  // A null limit means 100, so all twelve come back.
  EXPECT_EQ(query(topic, nullptr, "earliest", nullptr, nullptr).size(), 12u);

  json first = query(topic, 0, "earliest", nullptr, 1)[0];
  EXPECT_EQ(first["key"], "k0");
  EXPECT_EQ(first["value"], "v0");
  EXPECT_EQ(first["timestamp"], base);
  EXPECT_EQ(first["headers"], json::object());
}

TEST_F(MessagesApi, BytesThatAreNotTextTravelWithTheirExactCopy) {
  std::string topic = unique_name("bytes");
  seed_.create_topic(topic, 1);
  // The bytes 0xFF and 0xFE can't occur in UTF-8, so this value has two readable characters
  // followed by two that have no text form.
  const std::string invalid = std::string("ok\xff\xfe", 4);
  seed_.produce(topic, 0, invalid, invalid, 0, {{"h", invalid}, {"plain", "text"}});
  // Neither key nor value: both must come back as JSON null, not as empty strings.
  seed_.produce(topic, 0, std::nullopt, std::nullopt);
  seed_.produce(topic, 0, "ключ", "{\"значение\": 1}", 0, {{"zeta", "1"}, {"alpha", "2"}});
  json m = query(topic, 0, "earliest", nullptr, 10);
  ASSERT_EQ(m.size(), 3u);
  // Each bad byte turns into one U+FFFD, which is EF BF BD in UTF-8. That loses the original, so
  // the exact bytes 6F 6B FF FE come along as Base64.
  EXPECT_EQ(m[0]["value"], "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(m[0]["valueBase64"], "b2v//g==");
  EXPECT_EQ(m[0]["keyBase64"], "b2v//g==");
  EXPECT_EQ(m[0]["headers"]["plain"], "text");
  EXPECT_EQ(m[0]["headersBase64"]["h"], "b2v//g==");
  EXPECT_EQ(m[1]["key"], nullptr);
  EXPECT_EQ(m[1]["value"], nullptr);
  EXPECT_EQ(m[2]["key"], "ключ");
  // Cyrillic is valid UTF-8, so being outside ASCII alone must not bring a Base64 copy.
  EXPECT_FALSE(m[2].contains("valueBase64"));
  // Headers keep the order they were written in.
  Answer raw = backend_->post("/api/messages/query", {{"cluster", plaintext_connection()},
                                                      {"topic", topic},
                                                      {"partition", 0},
                                                      {"position", "latest"},
                                                      {"limit", 1}});
  // Compared in the raw text because a parsed json object sorts its keys: "alpha" would come first
  // there whatever the backend sent.
  EXPECT_LT(raw.text.find("\"zeta\""), raw.text.find("\"alpha\"")) << raw.text;

  // Asked for, the bad bytes travel once: Base64 alone, and every text member as before.
  Answer once = backend_->post("/api/messages/query", {{"cluster", plaintext_connection()},
                                                       {"topic", topic},
                                                       {"position", "earliest"},
                                                       {"limit", 10},
                                                       {"base64Only", true}});
  ASSERT_EQ(once.status, 200) << once.text;
  json b = json::parse(once.text)["messages"];
  ASSERT_EQ(b.size(), 3u);
  EXPECT_FALSE(b[0].contains("value"));
  EXPECT_FALSE(b[0].contains("key"));
  EXPECT_EQ(b[0]["valueBase64"], "b2v//g==");
  EXPECT_EQ(b[0]["keyBase64"], "b2v//g==");
  EXPECT_EQ(b[0]["headersBase64"], m[0]["headersBase64"]);
  // The option changes only members with bad bytes; the null record and the text record must be
  // identical to the earlier answer.
  EXPECT_EQ(b[1], m[1]);
  EXPECT_EQ(b[2], m[2]);
}

TEST_F(MessagesApi, EveryHeaderTravelsWholeAndInOrder) {
  std::string topic = unique_name("headers");
  seed_.create_topic(topic, 1);
  // The explicit length keeps the NUL: built from the bare literal, the string would end after
  // "a".
  const std::string nul_key("a\0b", 3), invalid("ok\xff\xfe", 4);
  // Written by an independent client: a repeated key, a key holding a NUL byte, bytes that are not text.
  seed_.produce(topic, 0, std::nullopt, "v", 0,
                {{"dup", "1"}, {nul_key, "n"}, {"dup", "2"}, {"bin", invalid}});
  json read = query(topic, 0, "earliest", nullptr, 10);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["headerList"],
            json::parse(R"([{"key": "dup", "value": "1"}, {"key": "a\u0000b", "value": "n"},
      {"key": "dup", "value": "2"}, {"key": "bin", "value": "ok\ufffd\ufffd", "valueBase64": "b2v//g=="}])"));
  EXPECT_EQ(read[0]["headers"]["dup"], "2") << "the object keeps the last of a repeated key";

  // The same kinds of header written through the backend, plus a null value and a key that is not text.
  json list = json::parse(R"([{"key": "dup", "value": "1"}, {"key": "dup", "value": null},
      {"key": "a\u0000b", "value": null}, {"keyBase64": "/w==", "valueBase64": "b2v//g=="}])");
  Answer a = backend_->post("/api/messages/produce", {{"cluster", plaintext_connection()},
                                                      {"topic", topic},
                                                      {"partition", 0},
                                                      {"key", nullptr},
                                                      {"value", "w"},
                                                      {"headers", json::object()},
                                                      {"headerList", list}});
  ASSERT_EQ(a.status, 200) << a.body;
  // The newest single record is the one just produced, as nothing else writes to this topic.
  json written = query(topic, 0, "latest", nullptr, 1);
  ASSERT_EQ(written.size(), 1u);
  // The last header was sent as Base64 only and returns with both forms: its key is the single
  // byte 0xFF, shown as one U+FFFD. Null header values stay null.
  EXPECT_EQ(written[0]["headerList"],
            json::parse(R"([{"key": "dup", "value": "1"}, {"key": "dup", "value": null},
      {"key": "a\u0000b", "value": null},
      {"key": "\ufffd", "keyBase64": "/w==", "value": "ok\ufffd\ufffd", "valueBase64": "b2v//g=="}])"));
}

// Kafka's Java client picks the partition of a keyed record with murmur2.
int java_partition(const std::string& key, int partitions) {
  // The arithmetic is unsigned so that the multiplications wrap at 32 bits, as the hash requires.
  const uint32_t m = 0x5bd1e995;
  const int r = 24;
  uint32_t h = 0x9747b28c ^ uint32_t(key.size());
  size_t i = 0;
  for (; i + 4 <= key.size(); i += 4) {
    // Reads four bytes, lowest first. The uint8_t casts stop bytes from 0x80 up from being
    // sign-extended over their neighbours, and the top byte is widened before its shift so that it
    // can't overflow an int.
    uint32_t k = uint8_t(key[i]) | uint8_t(key[i + 1]) << 8 | uint8_t(key[i + 2]) << 16 |
                 uint32_t(uint8_t(key[i + 3])) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
  }
  // i now stands at the first byte left over. "order-1" has 7 bytes: one block of four, then case
  // 3 falls through to mix in all three others. The closing multiplication belongs to case 1, so a
  // length divisible by four skips it.
  switch (key.size() % 4) {
    case 3: h ^= uint32_t(uint8_t(key[i + 2])) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(uint8_t(key[i + 1])) << 8; [[fallthrough]];
    case 1: h ^= uint8_t(key[i]); h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  // Clearing the sign bit matches Java, where the hash is a signed int and a negative one would
  // give a negative remainder.
  return int((h & 0x7fffffff) % uint32_t(partitions));
}

TEST_F(MessagesApi, ProducedRecordsReadBackAsSent) {
  std::string topic = unique_name("produce");
  seed_.create_topic(topic, 4);
  json cluster = plaintext_connection();
  auto produce = [&](json partition, json key, json value, json headers) {
    return backend_->post("/api/messages/produce", {{"cluster", cluster},
                                                    {"topic", topic},
                                                    {"partition", partition},
                                                    {"key", key},
                                                    {"value", value},
                                                    {"headers", headers}});
  };
  Answer a = produce(2, nullptr, "", json::object());
  EXPECT_EQ(a.status, 200) << a.body;
  // The answer says where the record landed: the page offers to show it there.
  EXPECT_EQ(a.body, json({{"partition", 2}, {"offset", 0}}));
  a = produce(3, nullptr, "{\"id\": 7}", {{"trace", "abc"}, {"source", "ravlin"}});
  EXPECT_EQ(a.status, 200) << a.body;
  // The topic has partitions 0 to 3, so 9 doesn't exist.
  EXPECT_EQ(produce(9, nullptr, "x", json::object()).status, 404);

  json empty_value = query(topic, 2, "earliest", nullptr, 10);
  ASSERT_EQ(empty_value.size(), 1u);
  EXPECT_EQ(empty_value[0]["key"], nullptr);
  EXPECT_EQ(empty_value[0]["value"], "") << "an empty value is not a null value";

  json with_headers = query(topic, 3, "earliest", nullptr, 10);
  ASSERT_GE(with_headers.size(), 1u);
  EXPECT_EQ(with_headers[0]["value"], "{\"id\": 7}");
  EXPECT_EQ(with_headers[0]["headers"], json({{"trace", "abc"}, {"source", "ravlin"}}));
  // The request carried no timestamp, yet the stored record must have one.
  EXPECT_GT(with_headers[0]["timestamp"].get<int64_t>(), 0);

  std::string keyed = unique_name("keyed");
  seed_.create_topic(keyed, 4);
  // A null partition leaves the choice to the partitioner. The keys have 7, 7, 11 and 1 bytes, so
  // the hash runs both with and without full blocks.
  for (std::string key : {"order-1", "order-2", "customer-42", "x"}) {
    a = backend_->post("/api/messages/produce", {{"cluster", cluster},
                                                 {"topic", keyed},
                                                 {"partition", nullptr},
                                                 {"key", key},
                                                 {"value", "keyed"},
                                                 {"headers", json::object()}});
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body["partition"], java_partition(key, 4)) << "the partitioner's choice";
  }
  json placed = query(keyed, nullptr, "earliest", nullptr, 100);
  EXPECT_EQ(placed.size(), 4u);
  // Checks where the records were really stored, not just what the produce answers claimed.
  for (const auto& m : placed) EXPECT_EQ(m["partition"], java_partition(m["key"], 4)) << m["key"];
}

TEST_F(MessagesApi, NullAndEmptyValuesStayApart) {
  std::string topic = unique_name("tombstone");
  seed_.create_topic(topic, 1);
  json cluster = plaintext_connection();
  // Null goes first and so gets offset 0, the empty string offset 1; the checks below rely on that
  // order.
  for (json value : {json(nullptr), json("")}) {
    Answer a = backend_->post("/api/messages/produce", {{"cluster", cluster},
                                                        {"topic", topic},
                                                        {"partition", 0},
                                                        {"key", "k"},
                                                        {"value", value},
                                                        {"headers", json::object()}});
    EXPECT_EQ(a.status, 200) << a.body;
  }
  json read = query(topic, 0, "earliest", nullptr, 10);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]["value"], nullptr) << "a null value reads back as null";
  EXPECT_EQ(read[1]["value"], "") << "an empty value reads back as zero bytes";

  // Kafka's own consumer prints a null value as "null" and an empty one as nothing.
  std::string shell = run_kafka_tool(
      "org.apache.kafka.tools.consumer.ConsoleConsumer",
      {"--bootstrap-server", broker_address(), "--topic", topic, "--from-beginning",
       "--max-messages", "2", "--timeout-ms", "15000", "--property", "print.offset=true"});
  EXPECT_NE(shell.find("Offset:0\tnull\n"), std::string::npos) << shell;
  // The line ends right after the tab: the value has no bytes.
  EXPECT_NE(shell.find("Offset:1\t\n"), std::string::npos) << shell;

  // No "value" member at all, unlike the explicit null accepted above.
  Answer absent = backend_->post("/api/messages/produce",
                                 {{"cluster", cluster}, {"topic", topic}, {"partition", 0}});
  EXPECT_EQ(absent.status, 400) << "a missing value is a mistake, not a null";
  Answer wrong = backend_->post("/api/messages/produce",
                                {{"cluster", cluster}, {"topic", topic}, {"value", 5}});
  EXPECT_EQ(wrong.status, 400) << wrong.body;
}

TEST_F(MessagesApi, DeleteMovesTheLowWatermarkBeforeAnswering) {
  std::string topic = unique_name("delete");
  seed_.create_topic(topic, 2);
  for (int i = 0; i < 10; ++i) seed_.produce(topic, 0, std::nullopt, "v" + std::to_string(i));
  json cluster = plaintext_connection();
  // The given offset is deleted too: 4 removes offsets 0 to 4, and the earliest one left is 5.
  Answer a =
      backend_->post("/api/messages/delete",
                     {{"cluster", cluster}, {"topic", topic}, {"partition", 0}, {"offset", 4}});
  ASSERT_EQ(a.status, 200) << a.body;
  // Asked once, without waiting or retrying, so the delete must have taken effect by the time it
  // answered.
  Answer described =
      backend_->post("/api/topics/describe", {{"cluster", cluster}, {"topic", topic}});
  EXPECT_EQ(described.body["partitions"][0]["earliest"], 5);
  EXPECT_EQ(described.body["partitions"][0]["latest"], 10);
  EXPECT_EQ(positions(query(topic, 0, "earliest", nullptr, 2)),
            (std::vector<std::string>{"p0@5", "p0@6"}));
  // Offsets independently read by Kafka's own tool.
  std::string shell =
      run_kafka_tool("org.apache.kafka.tools.GetOffsetShell",
                     {"--bootstrap-server", broker_address(), "--topic", topic, "--time", "-2"});
  // The tool prints topic:partition:offset, and time -2 asks for the earliest offset.
  EXPECT_NE(shell.find(topic + ":0:5"), std::string::npos) << shell;

  // Offset 9 is the last record, so this empties the partition; the query must then give an empty
  // array, not null.
  a = backend_->post("/api/messages/delete",
                     {{"cluster", cluster}, {"topic", topic}, {"partition", 0}, {"offset", 9}});
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(query(topic, 0, "latest", nullptr, 10), json::array());
  a = backend_->post("/api/messages/delete",
                     {{"cluster", cluster}, {"topic", topic}, {"partition", 1}, {"offset", 0}});
  EXPECT_EQ(a.status, 400) << "an empty partition has nothing to delete";
}

}  // namespace
}  // namespace ravlin::testing
