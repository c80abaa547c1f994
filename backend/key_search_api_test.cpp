// Finding records by key in the partitions producers put them in, searching several topics in
// one read, and tracing an id across topics, against the real broker. Each answer is checked
// against a plain read of the whole topic.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/plain_read.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;
using Positions = std::set<std::pair<int, int64_t>>;
using TopicPositions = std::set<std::tuple<std::string, int, int64_t>>;

// Writes two lowercase digits per byte, so 0xff becomes "ff" and 0x10 becomes "10". Looping with
// unsigned char matters: a negative char would index outside the digits.
std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Writes each key once with librdkafka's producer left to its default partitioner, with the
// value "librdkafka-<index>".
void produce_with_librdkafka(const std::string& topic, const std::vector<std::string>& keys) {
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  // On success the producer takes over `conf`, so only the producer is destroyed at the end.
  rd_kafka_t* producer = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  // A failed ASSERT returns from this helper only; the calling test goes on and fails later on its
  // own checks as well.
  ASSERT_NE(producer, nullptr) << err;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string value = "librdkafka-" + std::to_string(i);
    // The unassigned partition hands the choice to the partitioner, which is what the test is
    // about. The copy flag is needed because `value` is gone at the end of each turn, while the
    // message may still be waiting in the queue.
    ASSERT_EQ(rd_kafka_producev(producer, RD_KAFKA_V_TOPIC(topic.c_str()),
                                RD_KAFKA_V_PARTITION(RD_KAFKA_PARTITION_UA),
                                RD_KAFKA_V_KEY(keys[i].data(), keys[i].size()),
                                RD_KAFKA_V_VALUE(value.data(), value.size()),
                                RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END),
              RD_KAFKA_RESP_ERR_NO_ERROR);
  }
  // rd_kafka_producev only queues the messages. Without the flush, destroying the producer could
  // drop those not yet delivered.
  EXPECT_EQ(rd_kafka_flush(producer, 30000), RD_KAFKA_RESP_ERR_NO_ERROR);
  rd_kafka_destroy(producer);
}

// The same with Kafka's own Java producer and its default partitioner.
void produce_with_java(const std::string& topic, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {broker_address(), topic};
  // Keys travel as hex because a command-line argument cannot hold a zero byte.
  for (const auto& k : keys) args.push_back(hex_of(k));
  std::string out =
      run_kafka_tool(std::string(RAVLIN_SOURCE_DIR) + "/backend/testing/KeyedProducer.java", args);
  ASSERT_EQ(out, "sent " + std::to_string(keys.size()) + "\n") << "the Java producer failed";
}

// Sends the key as hex, since JSON text must be valid UTF-8 and some of the tested keys are not.
json key_equals(const std::string& key) {
  return json::array(
      {{{"field", "key"}, {"op", "equals"}, {"text", hex_of(key)}, {"encoding", "hex"}}});
}

// Builds a search request for one topic. Members of `extra` replace defaults of the same name. The
// limit of 10000 is far above the number of records written here, so a search is cut short only
// where a test sets a lower one. Requests for several topics pass an empty name and erase "topic"
// afterwards.
json search_body(const std::string& topic, json conditions, json extra = json::object()) {
  json body = {{"cluster", plaintext_connection()},
               {"topic", topic},
               {"conditions", std::move(conditions)},
               {"maxMatches", 10000}};
  for (auto& [k, v] : extra.items()) body[k] = v;
  return body;
}

// Needs the topic inside the record, which answers to a search of a single named topic leave out.
// For those the tests use positions_of or add the topic themselves.
std::tuple<std::string, int, int64_t> place_of(const json& match) {
  const json& r = match["record"];
  return {r["topic"].get<std::string>(), r["partition"].get<int>(), r["offset"].get<int64_t>()};
}

Positions positions_of(const std::vector<json>& matches) {
  Positions out;
  for (const auto& m : matches)
    out.insert({m["record"]["partition"].get<int>(), m["record"]["offset"].get<int64_t>()});
  return out;
}

// Gives the expected positions from the plain read, independently of the search under test.
Positions with_key(const std::vector<PlainRecord>& records, const std::string& key) {
  Positions out;
  for (const auto& r : records)
    if (r.key == key) out.insert({r.partition, r.offset});
  return out;
}

// Use this only on a narrowed answer. A plan that was not narrowed holds just the flag and a
// reason, with no topics to index.
std::set<int> partitions_read(const StreamedAnswer& a) {
  std::set<int> out;
  for (const auto& p : a.lines.front()["keyPartitions"]["topics"][0]["partitions"])
    out.insert(p.get<int>());
  return out;
}

class KeySearchApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the tests may use `backend_` without
    // checking it for null.
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ = std::make_unique<BackendProcess>();
  }
  // Held by pointer so that the process starts only once the broker is known to be there.
  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};

TEST_F(KeySearchApi, KeysAreFoundInThePartitionsJavaAndLibrdkafkaProducersChose) {
  std::string topic = unique_name("keyed");
  seed_.create_topic(topic, 7);
  // The keys cover plain text, bytes that are not UTF-8, a length above 1500 bytes, multi-byte
  // characters and a single character. The explicit length of 4 keeps the zero byte at the front,
  // which would otherwise end the string before it began.
  const std::vector<std::string> keys = {
      "order-4711",
      std::string("\x00\xff\x10\x80", 4),
      std::string(1500, 'k') + "-long",
      "Zürich-東京-ключ",
      "a",
  };
  // These records fill the other partitions, so that reading fewer records than the topic holds
  // proves something.
  std::vector<std::string> noise;
  for (int i = 0; i < 30; ++i) noise.push_back("other-" + std::to_string(i));
  produce_with_java(topic, keys);
  produce_with_librdkafka(topic, keys);
  produce_with_java(topic, noise);
  produce_with_librdkafka(topic, noise);
  auto records = read_whole_topic(topic);
  // Both producers wrote 5 keys and 30 others, 70 records in all. A lost or doubled record would
  // make the comparisons below meaningless.
  ASSERT_EQ(records.size(), 2 * (keys.size() + noise.size()));
  std::map<int, int64_t> sizes;
  for (const auto& r : records) ++sizes[r.partition];

  for (size_t i = 0; i < keys.size(); ++i) {
    // The label is cut to 24 hex digits, because the long key alone would take 3010.
    SCOPED_TRACE("key " + hex_of(keys[i]).substr(0, 24));
    StreamedAnswer a =
        stream_post(*backend_, "/api/messages/search", search_body(topic, key_equals(keys[i])));
    ASSERT_EQ(a.status, 200);
    // The first line of the stream carries the plan, ahead of the matches.
    const json& plan = a.lines.front()["keyPartitions"];
    ASSERT_TRUE(plan["narrowed"].get<bool>()) << a.lines.front().dump();
    const json& chosen = plan["topics"][0];
    EXPECT_EQ(chosen["partitionCount"], 7);
    // Each client's records are in the partition named for that client.
    for (const auto& r : records) {
      if (r.key != keys[i]) continue;
      // The start of the value tells which producer wrote the record, as the key is the same for
      // both.
      bool java = r.value->rfind("java-", 0) == 0;
      // By default the Java producer hashes keys with murmur2 and librdkafka with CRC32, so one
      // key may live in two partitions. Each record is compared with the partition given for its
      // own client.
      EXPECT_EQ(r.partition, chosen[java ? "javaPartition" : "librdkafkaPartition"].get<int>())
          << (java ? "Java" : "librdkafka") << " put the key elsewhere";
    }
    // Only those partitions are read, and every record of the key is found.
    int64_t planned = 0;
    // partitions_read returns a set, so a partition that both clients chose is counted once, just
    // as it is read once.
    for (int p : partitions_read(a)) planned += sizes[p];
    EXPECT_EQ((*a.last("progress"))["scanned"], planned);
    EXPECT_LT(planned, int64_t(records.size()));
    EXPECT_EQ(positions_of(a.of_type("match")), with_key(records, keys[i]));
  }

  // The same key as Base64, and as text, reads the same partitions.
  StreamedAnswer as_text = stream_post(
      *backend_, "/api/messages/search",
      search_body(topic,
                  json::array({{{"field", "key"}, {"op", "equals"}, {"text", "order-4711"}}})));
  StreamedAnswer as_base64 =
      stream_post(*backend_, "/api/messages/search",
                  search_body(topic, json::array({{{"field", "key"},
                                                   {"op", "equals"},
                                                   {"text", "b3JkZXItNDcxMQ=="},
                                                   {"encoding", "base64"}}})));
  EXPECT_EQ(positions_of(as_text.of_type("match")), with_key(records, "order-4711"));
  EXPECT_EQ(positions_of(as_base64.of_type("match")), with_key(records, "order-4711"));
  EXPECT_EQ(partitions_read(as_text), partitions_read(as_base64));

  // Through a schema registry a key may be compared decoded, not as the bytes the producer
  // placed by: every partition is read, and the answer says why.
  json decoded = search_body(topic, key_equals("order-4711"));
  decoded["cluster"]["schemaRegistry"] = {{"url", "http://127.0.0.1:1"}};
  StreamedAnswer through_registry = stream_post(*backend_, "/api/messages/search", decoded);
  ASSERT_EQ(through_registry.status, 200);
  // The plan is compared as a whole, so a further member would fail the test too.
  EXPECT_EQ(through_registry.lines.front()["keyPartitions"],
            json({{"narrowed", false}, {"reason", "decoded"}}));
  // The scanned count equals the whole topic, 70 records, which shows that the read was not
  // narrowed after all.
  EXPECT_EQ((*through_registry.last("progress"))["scanned"], int64_t(records.size()));
  EXPECT_EQ(positions_of(through_registry.of_type("match")), with_key(records, "order-4711"));

  // Bad keys are refused with a sentence before anything is read.
  struct Bad {
    const char* what;
    json condition;
  } bad[] = {
      {"empty key", {{"field", "key"}, {"op", "equals"}, {"text", ""}}},
      {"odd hex", {{"field", "key"}, {"op", "equals"}, {"text", "abc"}, {"encoding", "hex"}}},
      {"not Base64", {{"field", "key"}, {"op", "equals"}, {"text", "@@"}, {"encoding", "base64"}}},
      {"unknown encoding",
       {{"field", "key"}, {"op", "equals"}, {"text", "x"}, {"encoding", "rot13"}}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    StreamedAnswer a = stream_post(*backend_, "/api/messages/search",
                                   search_body(topic, json::array({b.condition})));
    EXPECT_EQ(a.status, 400);
    // This has to be an ASSERT, since taking the front of an empty list in the next line would be
    // undefined.
    ASSERT_FALSE(a.lines.empty());
    EXPECT_FALSE(a.lines.front()["error"].get<std::string>().empty());
  }
}

// Shows why a narrowed search can miss records: keys written while the topic had 2 partitions stay
// where they are, while the plan is computed for 9. A search of all partitions must still find
// every one of them.
TEST_F(KeySearchApi, ATopicThatGrewIsFoundBySearchingAllPartitions) {
  std::string topic = unique_name("grown");
  seed_.create_topic(topic, 2);
  std::vector<std::string> keys;
  for (int i = 0; i < 20; ++i) keys.push_back("customer-" + std::to_string(i));
  produce_with_librdkafka(topic, keys);
  auto records = read_whole_topic(topic);
  ASSERT_EQ(records.size(), keys.size());
  // The 9 is the new total, so 7 partitions are added. No record is moved by this.
  Answer grown =
      backend_->post("/api/topics/add-partitions",
                     {{"cluster", plaintext_connection()}, {"topic", topic}, {"partitions", 9}});
  ASSERT_EQ(grown.status, 200) << grown.text;
  // The new partitions take a moment to have leaders whose offsets can be asked.
  ASSERT_TRUE([&] {
    // Up to 100 tries with 100 ms between them allow at least 10 seconds.
    for (int i = 0; i < 100; ++i) {
      StreamedAnswer probe =
          stream_post(*backend_, "/api/messages/search",
                      search_body(topic, json::array(), {{"allPartitions", true}}));
      // The status alone is not enough, because a stream can start with 200 and still break off;
      // the "done" line shows that it reached its end.
      if (probe.status == 200 && probe.last("done")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }()) << "the grown topic never became readable";

  int moved = 0;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    StreamedAnswer narrowed =
        stream_post(*backend_, "/api/messages/search", search_body(topic, key_equals(key)));
    ASSERT_EQ(narrowed.status, 200);
    StreamedAnswer all =
        stream_post(*backend_, "/api/messages/search",
                    search_body(topic, key_equals(key), {{"allPartitions", true}}));
    ASSERT_EQ(all.status, 200);
    // "asked" separates a full read that the request wanted from one forced by decoded keys.
    EXPECT_EQ(all.lines.front()["keyPartitions"], json({{"narrowed", false}, {"reason", "asked"}}));
    EXPECT_EQ((*all.last("progress"))["scanned"], int64_t(records.size()));
    EXPECT_EQ(positions_of(all.of_type("match")), with_key(records, key));
    // A key has moved when the narrowed search finds nothing. A hash of 11 gave partition 1 of 2
    // and now gives 2 of 9, whereas a hash of 18 gives 0 both times. A key may also still be found
    // because the partition computed for Java happens to be its old one, so the count is not fixed
    // in advance.
    if (narrowed.of_type("match").empty()) ++moved;
  }
  // With 9 partitions in place of 2 most keys now belong elsewhere than where they were written.
  EXPECT_GT(moved, 0) << "no key's partition changed; the test shows nothing";
}

// Three topics of records a second apart, interleaved in time; values say which are wanted.
class SeveralTopicsApi : public KeySearchApi {};

// Collects the matches of three single searches and expects the same set from one search over all
// three topics, named once by a list and once by a pattern.
TEST_F(SeveralTopicsApi, OneSearchEqualsTheUnionOfSingleSearches) {
  std::string prefix = unique_name("many");
  std::vector<std::string> topics = {prefix + ".a", prefix + ".b", prefix + ".c"};
  // Starts ten minutes in the past. The last record lies 119 seconds after that, so no timestamp
  // is in the future.
  int64_t base = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count() -
                 600000;
  for (size_t t = 0; t < topics.size(); ++t) {
    seed_.create_topic(topics[t], 2);
    // Each topic gets 40 records, 20 per partition. The first topic's records lie at 0, 3, 6
    // seconds, the second's at 1, 4, 7 and the third's at 2, 5, 8, so the topics take turns in
    // time.
    for (int i = 0; i < 40; ++i)
      seed_.produce(topics[t], i % 2, "k" + std::to_string(i),
                    (i % 3 == 0 ? "wanted " : "other ") + std::to_string(i),
                    base + 1000 * (3 * i + int(t)));
  }
  json wanted = json::array({{{"field", "value"}, {"op", "contains"}, {"text", "wanted"}}});
  TopicPositions expected;
  for (const auto& topic : topics) {
    StreamedAnswer one = stream_post(*backend_, "/api/messages/search", search_body(topic, wanted));
    ASSERT_EQ(one.status, 200);
    for (const auto& m : one.of_type("match")) {
      EXPECT_FALSE(m["record"].contains("topic")) << "a one-topic answer stays as it was";
      expected.insert(
          {topic, m["record"]["partition"].get<int>(), m["record"]["offset"].get<int64_t>()});
    }
  }
  // Of the indexes 0 to 39, 14 are divisible by 3, which makes 42 for three topics. The check also
  // rules out that two empty sets are compared below.
  ASSERT_EQ(expected.size(), 3u * 14u);

  json by_list = search_body("", wanted, {{"topics", topics}});
  by_list.erase("topic");
  // The escaped dot matches the literal one after the prefix, and the rest takes in the three
  // endings.
  json by_pattern = search_body("", wanted, {{"topicPattern", prefix + "\\..*"}});
  by_pattern.erase("topic");
  for (const json& body : {by_list, by_pattern}) {
    SCOPED_TRACE(body.dump());
    StreamedAnswer a = stream_post(*backend_, "/api/messages/search", body);
    ASSERT_EQ(a.status, 200);
    TopicPositions got;
    for (const auto& m : a.of_type("match")) got.insert(place_of(m));
    EXPECT_EQ(got, expected);
    const json& first = a.lines.front();
    EXPECT_EQ(first["topics"], json(topics));
    // The counts stand in the order of "topics", one number for each.
    EXPECT_EQ(first["plannedByTopic"], json({40, 40, 40}));
    EXPECT_EQ((*a.last("progress"))["scannedByTopic"], json({40, 40, 40}));
    EXPECT_EQ((*a.last("done"))["reason"], "end");
  }

  // The cap holds over all topics together, and "Load more" goes on per topic and partition.
  json plain = by_list;
  // Without conditions all 120 records match, so a cap of 50 gives pages of 50, 50 and 20.
  plain["conditions"] = json::array();
  plain["maxMatches"] = 50;
  plain["resume"] = json::object();
  TopicPositions pages;
  for (int page = 0; page < 3; ++page) {
    StreamedAnswer a = stream_post(*backend_, "/api/messages/search", plain);
    ASSERT_EQ(a.status, 200);
    auto matches = a.of_type("match");
    EXPECT_EQ(matches.size(), page < 2 ? 50u : 20u);
    for (const auto& m : matches) {
      std::string topic = m["record"]["topic"];
      std::string at = topic + ":" + std::to_string(m["record"]["partition"].get<int>());
      int64_t next = m["record"]["offset"].get<int64_t>() + 1;
      // Keeps the highest offset plus one under "topic:partition", whatever order the matches
      // arrive in; a partition not seen yet starts from 0. Since C++17 the right side of an
      // assignment is evaluated first, so value() finds no entry there, and not the null that
      // indexing on the left would insert.
      plain["resume"][at] = std::max(plain["resume"].value(at, int64_t(0)), next);
      EXPECT_TRUE(pages.insert(place_of(m)).second) << "a record came again on a later page";
    }
  }
  // Together with the check for repeats this shows that the pages cover each record exactly once.
  EXPECT_EQ(pages.size(), 120u);

  // Bad input is refused with a sentence before anything is read.
  std::vector<std::string> too_many;
  for (int i = 0; i < 51; ++i) too_many.push_back(prefix + "-" + std::to_string(i));
  struct Bad {
    const char* what;
    json members;
    const char* path;
  } bad[] = {
      {"invalid pattern", {{"topicPattern", "orders.("}}, "/api/messages/search"},
      {"pattern matching nothing",
       {{"topicPattern", prefix + "-nothing-.*"}},
       "/api/messages/search"},
      {"too many topics", {{"topics", too_many}}, "/api/messages/search"},
      {"both a list and a pattern",
       {{"topics", topics}, {"topicPattern", ".*"}},
       "/api/messages/search"},
      {"a partition of several topics",
       {{"topics", topics}, {"partition", 0}},
       "/api/messages/search"},
      {"an export of several topics",
       {{"topics", topics}, {"folder", "/tmp"}},
       "/api/messages/export"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    // The members of the case are added and the empty "topic" is erased, so the case alone says
    // which topics are meant.
    json body = search_body("", wanted, b.members);
    body.erase("topic");
    StreamedAnswer a = stream_post(*backend_, b.path, body);
    EXPECT_EQ(a.status, 400);
    ASSERT_FALSE(a.lines.empty());
    EXPECT_FALSE(a.lines.front()["error"].get<std::string>().empty());
  }
}

// orders carry the id as their key, payments in a header, shipments in a JSON field; around
// them records with other ids, with the id only as part of a longer one, and with the id but
// outside the window.
TEST_F(SeveralTopicsApi, ATraceFindsExactlyTheRecordsThatCarryTheId) {
  std::string prefix = unique_name("trace");
  std::string orders = prefix + ".orders", payments = prefix + ".payments",
              shipments = prefix + ".shipments";
  for (const auto& t : {orders, payments, shipments}) seed_.create_topic(t, 3);
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Three hours back leaves room on both sides: the latest records, written at this moment plus
  // three hours, are not in the future.
  int64_t moment = now - 3 * 3600000;  // the traced record's time
  const std::string id = "order-4711";
  TopicPositions expected;
  // Writes one record and, if it should be found, reads the topic again to learn its offset. This
  // works because nobody else writes to these topics, so the record just written has the highest
  // offset in its partition.
  auto put = [&](const std::string& topic, int partition, const std::string& key,
                 const std::string& value, int64_t time,
                 std::vector<std::pair<std::string, std::string>> headers, bool carries) {
    seed_.produce(topic, partition, key, value, time, headers);
    if (!carries) return;
    auto records = read_whole_topic(topic);
    // Comparing the partition match first ranks every record of the wanted partition above all
    // others, and the offset decides among those. For partition 1, offset 2 there beats offset 7
    // in partition 0.
    auto last = std::max_element(records.begin(), records.end(), [&](auto& a, auto& b) {
      return std::make_pair(a.partition == partition, a.offset) <
             std::make_pair(b.partition == partition, b.offset);
    });
    expected.insert({topic, last->partition, last->offset});
  };
  // These come first so that time rises with the offset within each partition, as the look-up of
  // offsets by time expects.
  for (int p = 0; p < 3; ++p) {
    // Outside the window on either side: the id, but not read.
    put(orders, p, id, "{}", moment - 2 * 3600000, {}, false);
    put(payments, p, "pay", "{}", moment - 2 * 3600000, {{"order", id}}, false);
  }
  put(orders, 0, id, R"({"total":3})", moment, {}, true);
  // The id is only the beginning of this key, so a comparison by prefix or substring would wrongly
  // take it.
  put(orders, 1, "order-47110", R"({"total":4})", moment + 1000, {}, false);
  put(orders, 2, "order-12", R"({"total":5})", moment + 2000, {}, false);
  put(payments, 1, "pay-1", R"({"amount":3})", moment + 60000, {{"order", id}}, true);
  put(payments, 2, "pay-2", R"({"amount":3})", moment + 61000, {{"order", "order-12"}}, false);
  put(shipments, 0, "ship-1", R"({"order":{"id":"order-4711"},"carrier":"x"})", moment + 120000, {},
      true);
  // The opposite near miss: this field holds only the beginning of the id.
  put(shipments, 1, "ship-2", R"({"order":{"id":"order-47"},"carrier":"x"})", moment + 121000, {},
      false);
  // Holds the full id, but in the text of another field than the one the JSON path names.
  put(shipments, 2, "ship-3", R"({"note":"order-4711 is late"})", moment + 122000, {}, false);
  // These carry the id in the right field and are left out by their time alone, two hours after
  // the window ends.
  for (int p = 0; p < 3; ++p)
    put(shipments, p, "ship-late", R"({"order":{"id":"order-4711"}})", moment + 3 * 3600000, {},
        false);

  // The window runs from one hour before the traced record to one hour after it. The early records
  // lie two hours before that moment and the late ones three hours after.
  json body = {{"cluster", plaintext_connection()},
               {"topics", {orders, payments, shipments}},
               {"id", id},
               {"fromTime", moment - 3600000},
               {"toTime", moment + 3600000},
               {"jsonPath", "order.id"}};
  StreamedAnswer a = stream_post(*backend_, "/api/messages/trace", body);
  ASSERT_EQ(a.status, 200) << (a.lines.empty() ? "" : a.lines.front().dump());
  TopicPositions got;
  std::map<std::string, std::string> how;
  for (const auto& m : a.of_type("match")) {
    got.insert(place_of(m));
    // Keeps one way of matching per topic, which is enough because each topic has one expected
    // match.
    how[m["record"]["topic"].get<std::string>()] = m["record"]["matchedBy"].get<std::string>();
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(how, (std::map<std::string, std::string>{
                     {orders, "key"}, {payments, "header"}, {shipments, "json:order.id"}}));
  // Offsets found by time bound the read: the records outside the window are not read.
  EXPECT_EQ((*a.last("progress"))["scanned"], 8);

  // A named header narrows where the id may be.
  body["header"] = "trace";
  StreamedAnswer other_header = stream_post(*backend_, "/api/messages/trace", body);
  ASSERT_EQ(other_header.status, 200);
  for (const auto& m : other_header.of_type("match"))
    EXPECT_NE(m["record"]["topic"], payments) << "the id is in the header 'order', not 'trace'";

  struct Bad {
    const char* what;
    json members;
  } bad[] = {
      {"window ends before it starts", {{"toTime", moment - 7200000}}},
      {"empty id", {{"id", ""}}},
      {"no topics", {{"topics", json::array()}}},
      {"nowhere to look", {{"byKey", false}, {"byHeader", false}, {"jsonPath", ""}}},
      {"invalid pattern", {{"topics", nullptr}, {"topicPattern", "("}}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    // Each case starts from the request that worked and replaces only its own members, so the
    // refusal comes from those. An end at moment - 7200000, for example, lies an hour before the
    // start at moment - 3600000.
    json wrong = body;
    for (auto& [k, v] : b.members.items()) wrong[k] = v;
    StreamedAnswer refused = stream_post(*backend_, "/api/messages/trace", wrong);
    EXPECT_EQ(refused.status, 400);
  }
}

}  // namespace
}  // namespace ravlin::testing
