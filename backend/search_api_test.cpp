// Search, live tail and export against the real broker. Every search is checked against a plain
// read of the same topic with librdkafka, filtered here by the test's own code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "kafka/records.h"
#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/plain_read.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;
using Positions = std::set<std::pair<int, int64_t>>;

// Record times an hour back: far older ones would fall to the broker's retention while a test runs.
const int64_t kBase = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                              .count() /
                          1000 * 1000 -
                      3600000;

// 240 records over three partitions: JSON orders with a nested user and items, every tenth a
// plain text line, headers on even records, times a second apart.
void seed_orders(KafkaSeed& seed, const std::string& topic) {
  // The count must stay equal to the 3 in i % 3 below, as each record is sent to a partition
  // chosen by number. It gives 80 records to each partition.
  seed.create_topic(topic, 3);
  // In a new topic, record i lands in partition i % 3 at offset i / 3: record 236 goes to
  // partition 2, offset 78. The offsets and counts expected by the tests follow from this, so
  // changing the loop changes them too.
  for (int i = 0; i < 240; ++i) {
    // Records 0, 10, 20 and so on are plain lines that do not parse as JSON, 24 in all. They check
    // that a JSON condition passes over such values without failing the scan.
    std::string value =
        i % 10 == 0 ? "plain line with Needle " + std::to_string(i)
                    : json({{"user", {{"id", i % 50}, {"name", i % 4 ? "Ada" : "Grace Hopper"}}},
                            {"items", {{{"sku", "S-" + std::to_string(i % 7)}}}},
                            {"total", i * 1.5}})
                          .dump();
    // Odd records keep this empty, so they have no headers at all; the case for "no header named
    // trace" selects exactly those.
    std::vector<std::pair<std::string, std::string>> headers;
    if (i % 2 == 0) headers = {{"trace", "t" + std::to_string(i % 5)}, {"source", "seed"}};
    // The key repeats every 17 records and does not decide the partition, so one key is spread
    // over all three. The time grows by 1000 ms with each i, which lets the time window cases
    // count records by hand.
    seed.produce(topic, i % 3, "user-" + std::to_string(i % 17), value, kBase + 1000 * i, headers);
  }
}

// The default cap of 10000 matches is far above the 240 seeded records, so a search ends by
// reaching the end unless a case asks for a cap.
json search_body(const std::string& topic, json conditions, json extra = json::object()) {
  json body = {{"cluster", plaintext_connection()},
               {"topic", topic},
               {"conditions", conditions},
               {"maxMatches", 10000}};
  // Entries of extra replace defaults of the same name, which is how a case sets its own
  // maxMatches. A null extra, as an empty pair of braces gives, has no items and changes nothing.
  for (auto& [k, v] : extra.items()) body[k] = v;
  return body;
}

// Partition and offset together identify a record in a topic. The set makes the comparison
// independent of arrival order, but it also swallows repeated matches, so callers check the number
// of matches separately.
Positions positions_of(const std::vector<json>& matches) {
  Positions out;
  for (const auto& m : matches)
    out.insert({m["record"]["partition"].get<int>(), m["record"]["offset"].get<int64_t>()});
  return out;
}

// Builds the expected side in the same form as positions_of(), from the plain read and a filter
// written in the test, so that the backend's own matcher takes no part in it.
Positions truth(const std::vector<PlainRecord>& records,
                const std::function<bool(const PlainRecord&)>& keep) {
  Positions out;
  for (const auto& r : records)
    if (keep(r)) out.insert({r.partition, r.offset});
  return out;
}

std::optional<json> json_of(const PlainRecord& r) {
  // The last argument turns exceptions off: text that is not JSON gives a discarded value instead.
  // A null record value is parsed as an empty string and ends up discarded as well.
  json j = json::parse(r.value.value_or(""), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Name and value must agree in the same header. A header with the right name and another value
// does not end the search, since a name may occur more than once.
bool has_header(const PlainRecord& r, const std::string& name, const std::string& value) {
  for (const auto& h : r.headers)
    if (h.first == name && h.second == value) return true;
  return false;
}

// The seeded topic and its plain read are shared by the suite, while the backend is made anew for
// each test. No test may write to the shared topic, or the expected sets would no longer describe
// it. A suite that derives from this class runs the seeding again and gets a topic of its own.
class SearchApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a broker the two pointers stay null. That is harmless because SetUp() then skips
    // each test before its body can read them.
    if (broker_address().empty()) return;
    topic_ = new std::string(unique_name("search-orders"));
    KafkaSeed seed;
    seed_orders(seed, *topic_);
    // Read once, after the seeding, and kept as the expected content for the tests that follow.
    records_ = new std::vector<PlainRecord>(read_whole_topic(*topic_));
  }
  void SetUp() override {
    // A skip raised in SetUp() keeps the test body from running, and here also keeps the backend
    // from being created.
    if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
    backend_ = std::make_unique<BackendProcess>();
  }

  static std::string* topic_;
  static std::vector<PlainRecord>* records_;
  std::unique_ptr<BackendProcess> backend_;
  KafkaSeed seed_;
};
// Null until SetUpTestSuite() fills them; plain pointers, because the values exist only once a
// broker is there to seed.
std::string* SearchApi::topic_ = nullptr;
std::vector<PlainRecord>* SearchApi::records_ = nullptr;

TEST_F(SearchApi, MatchesEqualAFilteredPlainRead) {
  // The expected sets come from this read. Had it been cut short, they would be too small and the
  // comparison below would blame the backend.
  ASSERT_EQ(records_->size(), 240u);
  // Shorter than the pattern sent to the backend, yet it picks the same records: in the seeded
  // values "S-" followed by 3 or 5 occurs only as a sku. The longer one also relies on dump()
  // writing no spaces around the colon.
  const std::regex sku_regex("S-[35]");
  // Each case states its filter twice: as the JSON sent to the backend, and as a function over the
  // plain records.
  struct Case {
    const char* what;
    json conditions;
    json extra;
    std::function<bool(const PlainRecord&)> keep;
  } cases[] = {
      {"value contains",
       json::array({{{"field", "value"}, {"op", "contains"}, {"text", "Needle"}}}),
       {},
       [](const PlainRecord& r) { return r.value->find("Needle") != std::string::npos; }},
      {"value contains in any case",
       json::array({{{"field", "value"},
                     {"op", "contains"},
                     {"text", "grace hopper"},
                     {"caseSensitive", false}}}),
       {},
       [](const PlainRecord& r) { return r.value->find("Grace Hopper") != std::string::npos; }},
      // The seed chose each record's partition itself, not by its key: all partitions are read.
      {"key equals",
       json::array({{{"field", "key"}, {"op", "equals"}, {"text", "user-3"}}}),
       {{"allPartitions", true}},
       [](const PlainRecord& r) { return r.key == "user-3"; }},
      {"regex on the value",
       json::array({{{"field", "value"}, {"op", "regex"}, {"text", "\"sku\":\"S-[35]\""}}}),
       {},
       [&](const PlainRecord& r) { return std::regex_search(*r.value, sku_regex); }},
      {"JSON field by dotted path, greater than",
       json::array({{{"field", "json"}, {"path", "user.id"}, {"op", "gt"}, {"text", "44"}}}),
       {},
       [](const PlainRecord& r) {
         // Empty for the plain text lines, which must not match. Ids run from 0 to 49, so above 44
         // leaves five in each full run of fifty: 45 to 49, 95 to 99, 145 to 149 and 195 to 199,
         // twenty records.
         auto j = json_of(r);
         return j && (*j)["user"]["id"].get<int>() > 44;
       }},
      {"JSON field by pointer",
       json::array(
           {{{"field", "json"}, {"path", "/items/0/sku"}, {"op", "equals"}, {"text", "S-6"}}}),
       {},
       [](const PlainRecord& r) {
         // The plain lines have to be ruled out first; only then is it sound to step into items,
         // which each JSON order has with exactly one element.
         auto j = json_of(r);
         return j && (*j)["items"][0]["sku"] == "S-6";
       }},
      {"header value",
       json::array({{{"field", "headerValue"}, {"op", "equals"}, {"text", "t3"}}}),
       {},
       [](const PlainRecord& r) { return has_header(r, "trace", "t3"); }},
      {"no header named trace",
       json::array({{{"field", "headerName"}, {"op", "notContains"}, {"text", "trace"}}}),
       {},
       [](const PlainRecord& r) { return r.headers.empty(); }},
      {"time window",
       json::array(),
       {{"fromTime", kBase + 100000}, {"toTime", kBase + 120000}},
       [](const PlainRecord& r) {
         // Both ends belong to the window. With a record each second, 100000 to 120000 covers
         // records 100 to 120, which is 21 and not 20.
         return r.timestamp >= kBase + 100000 && r.timestamp <= kBase + 120000;
       }},
      {"two conditions in one partition",
       json::array({{{"field", "key"}, {"op", "contains"}, {"text", "user-1"}},
                    {{"field", "json"},
                     {"path", "user.name"},
                     {"op", "equals"},
                     {"text", "ada"},
                     {"caseSensitive", false}}}),
       {{"partition", 2}},
       [](const PlainRecord& r) {
         // The key test is a substring, so "user-1" also takes user-10 to user-16. The request
         // asks for "ada" in any case, while the seeded name is spelled "Ada", so an exact
         // comparison is right on this side.
         auto j = json_of(r);
         return r.partition == 2 && r.key->find("user-1") != std::string::npos && j &&
                (*j)["user"]["name"] == "Ada";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamedAnswer a =
        stream_post(*backend_, "/api/messages/search", search_body(*topic_, c.conditions, c.extra));
    ASSERT_EQ(a.status, 200);
    Positions expected = truth(*records_, c.keep);
    // Two empty sets would be equal even if the backend ignored the condition, so a filter that
    // selects nothing is treated as a mistake in the case itself.
    ASSERT_FALSE(expected.empty()) << "a case that matches nothing proves little";
    EXPECT_EQ(positions_of(a.of_type("match")), expected);
    ASSERT_NE(a.last("done"), nullptr);
    // "end" tells that the scan ran out of records; a scan stopped by a cap names that cap
    // instead.
    EXPECT_EQ((*a.last("done"))["reason"], "end");
    const json* progress = a.last("progress");
    ASSERT_NE(progress, nullptr);
    // One partition holds a third of the 240 records. The time window does not lower the figure:
    // the test expects the whole topic there too.
    int64_t planned = c.extra.contains("partition") ? 80 : 240;
    EXPECT_EQ((*progress)["planned"], planned);
    EXPECT_EQ((*progress)["scanned"], planned) << "the progress reaches the planned total";
    // Counts matches as the backend reported them, so a record counted twice would show here
    // although the set above hides it.
    EXPECT_EQ((*progress)["matches"], int64_t(expected.size()));
  }
  // A match carries the record as a query answers it.
  StreamedAnswer one = stream_post(
      *backend_, "/api/messages/search",
      search_body(*topic_,
                  json::array({{{"field", "value"}, {"op", "contains"}, {"text", "Needle 0"}}})));
  // The text selects a single record, number 0: the other plain lines continue with 10, 20 and so
  // on after the word, never with a 0 straight after the space. Key, time and trace below are
  // therefore those for i = 0.
  ASSERT_EQ(one.of_type("match").size(), 1u);
  json record = one.of_type("match")[0]["record"];
  EXPECT_EQ(record["key"], "user-0");
  EXPECT_EQ(record["timestamp"], kBase);
  EXPECT_EQ(record["headers"]["trace"], "t0");
}

TEST_F(SearchApi, StartsAndCapsChooseWhatIsScanned) {
  // With no conditions each scanned record is a match, so the matches show directly which records
  // a start or a cap selected.
  json any = json::array();
  struct Case {
    const char* what;
    json extra;
    std::string reason;
    std::function<bool(const PlainRecord&)> keep;  // null: only the count is checked
    // Follows from 80 records in each partition, offsets 0 to 79. From offset 75 in one partition
    // there are 5; from 78 in all three there are 2 each, so 6; from second 236 there are 4,
    // records 236 to 239.
    size_t matches;
  } cases[] = {
      {"from an offset in one partition",
       {{"partition", 1}, {"start", "offset"}, {"offset", 75}},
       "end",
       [](const PlainRecord& r) { return r.partition == 1 && r.offset >= 75; },
       5},
      {"from an offset in all partitions, clamped",
       {{"start", "offset"}, {"offset", 78}},
       "end",
       [](const PlainRecord& r) { return r.offset >= 78; },
       6},
      {"from an offset past the end", {{"start", "offset"}, {"offset", 5000}}, "end", nullptr, 0},
      {"last N of each partition",
       {{"start", "last"}, {"count", 2}},
       "end",
       [](const PlainRecord& r) { return r.offset >= 78; },
       6},
      {"from a time",
       {{"start", "timestamp"}, {"timestamp", kBase + 236000}},
       "end",
       [](const PlainRecord& r) { return r.timestamp >= kBase + 236000; },
       4},
      {"resumed after shown records, older ones",
       {{"start", "last"}, {"count", 2}, {"resume", {{"0", 79}, {"2", 40}}}},
       "end",
       [](const PlainRecord& r) {
         // With start "last", a resume offset is the end that is not included: partition 0 resumed
         // at 79 gives the two before it, 77 and 78, and partition 2 at 40 gives 38 and 39.
         // Partition 1 has no entry and gives its own last two.
         return (r.partition == 0 && (r.offset == 77 || r.offset == 78)) ||
                (r.partition == 1 && r.offset >= 78) ||
                (r.partition == 2 && (r.offset == 38 || r.offset == 39));
       },
       6},
      {"resumed after shown records, newer ones, two per partition",
       {{"start", "offset"}, {"offset", 10}, {"resume", {{"1", 50}}}, {"perPartition", 2}},
       "end",
       [](const PlainRecord& r) {
         // With start "offset", a resume offset is the first one read, so partition 1 gives 50 and
         // 51. The partitions without an entry begin at the general offset 10, and perPartition
         // stops each after two.
         return r.partition == 1 ? r.offset == 50 || r.offset == 51
                                 : r.offset == 10 || r.offset == 11;
       },
       6},
      {"cap on matches", {{"maxMatches", 7}}, "matchCap", nullptr, 7},
      {"cap on records scanned", {{"maxScanned", 11}}, "scanCap", nullptr, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json body = search_body(*topic_, any, c.extra);
    if (c.extra.contains("maxMatches")) body["maxMatches"] = c.extra["maxMatches"];
    StreamedAnswer a = stream_post(*backend_, "/api/messages/search", body);
    ASSERT_EQ(a.status, 200);
    // Checked for each case, including those without a filter, and it also catches a record sent
    // twice, which the set of positions cannot.
    EXPECT_EQ(a.of_type("match").size(), c.matches);
    // The capped cases have no filter because the order in which partitions are read is not fixed:
    // how many records come back is known, which ones is not.
    if (c.keep) {
      EXPECT_EQ(positions_of(a.of_type("match")), truth(*records_, c.keep));
    }
    ASSERT_NE(a.last("done"), nullptr);
    EXPECT_EQ((*a.last("done"))["reason"], c.reason);
  }
}

// The page's table asks for previews: a long value comes cut at a character boundary and
// flagged with its whole length, a short one whole, both in every other respect as stored.
TEST_F(SearchApi, PreviewsCutOnlyLongValues) {
  // One partition, so that the matches arrive in offset order and can be told apart by their index
  // below.
  std::string topic = unique_name("search-preview");
  seed_.create_topic(topic, 1);
  // The first character takes two bytes, which tells a limit in bytes from one in characters:
  // counted in characters, the preview would come out one byte longer than the expected substr().
  std::string long_value = "\xC3\xA9" + std::string(kPreviewBytes + 100, 'x');
  // The cut would fall inside a two-byte character and moves back before it.
  std::string split = std::string(kPreviewBytes - 1, 'a') + "\xC3\xA9" + "tail";
  seed_.produce(topic, 0, "k", long_value, kBase, {{"h", "v"}});
  seed_.produce(topic, 0, "k", split, kBase + 1, {});
  seed_.produce(topic, 0, "k", "short", kBase + 2, {});
  // No conditions, so all three records come back; only the preview flag affects how they look.
  StreamedAnswer a =
      stream_post(*backend_, "/api/messages/search",
                  search_body(topic, json::array(), {{"start", "earliest"}, {"preview", true}}));
  ASSERT_EQ(a.status, 200);
  auto matches = a.of_type("match");
  ASSERT_EQ(matches.size(), 3u);
  json first = matches[0]["record"], second = matches[1]["record"], third = matches[2]["record"];
  EXPECT_EQ(first["value"], long_value.substr(0, kPreviewBytes));
  // The size is that of the stored value, not of the part that was sent, so a reader can tell how
  // much is left out.
  EXPECT_EQ(first["valueSize"], long_value.size());
  EXPECT_EQ(first["valueTruncated"], true);
  EXPECT_EQ(first["headers"]["h"], "v");
  // The two-byte character occupies bytes kPreviewBytes - 1 and kPreviewBytes, counted from 0. A
  // plain cut would keep its first half, so the preview ends one byte short of the limit.
  EXPECT_EQ(second["value"], std::string(kPreviewBytes - 1, 'a'));
  EXPECT_EQ(second["valueSize"], split.size());
  EXPECT_EQ(third["value"], "short");
  // A whole value leaves the flag out altogether; it is not sent as false.
  EXPECT_FALSE(third.contains("valueTruncated"));
}

// Each bad request must be answered with an error status and one line. Once a stream has begun its
// status is already 200, so these checks have to come before the first progress line.
TEST_F(SearchApi, BadInputIsRefusedBeforeAnythingIsRead) {
  // Two ways to spoil a good body: with() changes members beside the conditions, condition() sends
  // one condition and leaves the rest alone.
  auto with = [&](json extra) { return search_body(*topic_, json::array(), extra); };
  auto condition = [&](json c) { return search_body(*topic_, json::array({c})); };
  struct Case {
    json body;
    std::string expected_part;
    // The code the page words the failure by, where it has its own sentence.
    std::string code = "bad_request";
  } cases[] = {
      {condition({{"field", "value"}, {"op", "regex"}, {"text", "(unclosed"}}),
       "invalid regular expression: missing )", "regex_invalid"},
      {condition({{"field", "json"}, {"op", "equals"}, {"path", "user..id"}, {"text", "1"}}),
       "empty step", "json_path_invalid"},
      {condition({{"field", "json"}, {"op", "equals"}, {"path", ""}, {"text", "1"}}),
       "JSON path is empty", "json_path_invalid"},
      {condition({{"field", "json"},
                  {"op", "equals"},
                  {"path", "items[18446744073709551617].sku"},
                  {"text", "S-1"}}),
       "'items[18446744073709551617].sku' has an index too large", "json_path_invalid"},
      {condition({{"field", "value"}, {"op", "contains"}, {"text", ""}}), "Condition 1 is empty"},
      {condition({{"field", "body"}, {"op", "contains"}, {"text", "x"}}), "unknown field 'body'"},
      {with({{"maxMatches", 0}}), "'maxMatches' must be between 1 and 10000"},
      {with({{"maxMatches", 10001}}), "'maxMatches' must be between 1 and 10000"},
      {with({{"maxScanned", 0}}), "'maxScanned' must be between 1"},
      {with({{"start", "offset"}, {"offset", "12"}}),
       "'offset' must be a whole number, not a string"},
      {with({{"start", "offset"}}), "missing the member 'offset'"},
      {with({{"fromTime", 2000}, {"toTime", 1000}}), "'to' is earlier than 'from'"},
      {with({{"start", "middle"}}), "Unknown start 'middle'"},
      {with({{"resume", {{"zero", 1}}}}), "'zero' in 'resume' is not a partition number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_part);
    StreamedAnswer a = stream_post(*backend_, "/api/messages/search", c.body);
    EXPECT_EQ(a.status, 400);
    // A refusal is a single JSON line; a progress or match line in front of it would mean that the
    // scan had started.
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_NE(a.lines[0]["error"].get<std::string>().find(c.expected_part), std::string::npos)
        << a.lines[0];
    EXPECT_EQ(a.lines[0]["code"], c.code) << a.lines[0];
  }
  // The body is well formed and only the topic is unknown, so the answer is 404 rather than 400.
  StreamedAnswer unknown = stream_post(*backend_, "/api/messages/search",
                                       search_body("no-such-topic-here", json::array()));
  EXPECT_EQ(unknown.status, 404);
  // The same kind of body that other tests send with success, here with nothing in the last
  // argument. A 401 shows it is turned down for the missing token, not for its content.
  Answer no_token =
      backend_->post_raw("/api/messages/search", search_body(*topic_, json::array()).dump(), {});
  EXPECT_EQ(no_token.status, 401);
}

TEST_F(SearchApi, AbandonedScansFreeTheirConsumerAndSlot) {
  std::string big = unique_name("search-big");
  seed_.create_topic(big, 2);
  seed_.produce_many(big, 0, 30000);
  seed_.produce_many(big, 1, 30000);
  // A text that no record holds keeps match lines out of the stream, and a search for it has to
  // read the topic to its end.
  json nothing = json::array({{{"field", "value"}, {"op", "contains"}, {"text", "never there"}}});
  // Four tails hold every slot: a fifth scan is refused with a clear reason.
  std::vector<std::thread> tails;
  // Counts tails that have received a line and so certainly hold their slot. Atomic, as four
  // threads raise it while the main thread polls.
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 4; ++i)
    tails.emplace_back([&] {
      // The callback blocks inside its first line until release is set, which keeps the connection
      // open, and then returns false to close it. It therefore runs once for each tail, and
      // started cannot pass 4.
      stream_post(*backend_, "/api/messages/tail", search_body(big, nothing), [&](const json&) {
        ++started;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      });
    });
  while (started < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Sent only after all four tails have reported, otherwise this search could still find a free
  // slot and be accepted.
  StreamedAnswer refused =
      stream_post(*backend_, "/api/messages/search", search_body(big, nothing));
  EXPECT_EQ(refused.status, 503);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_NE(refused.lines[0]["error"].get<std::string>().find("running already"),
            std::string::npos);
  release = true;
  // The threads hold references to local variables of this test, so they are joined before
  // anything can go out of scope.
  for (auto& t : tails) t.join();
  // The backend sees the closed connections at its next progress line and gives the slots back.
  StreamedAnswer after;
  // Up to 40 tries with 50 ms before each, at least two seconds in all. A limit of one scanned
  // record keeps the successful try short, so that it does not hold a slot for long itself.
  for (int attempt = 0; attempt < 40 && after.status != 200; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = stream_post(*backend_, "/api/messages/search",
                        search_body(big, nothing, {{"maxScanned", 1}}));
  }
  EXPECT_EQ(after.status, 200) << "closed tails kept their slots";

  // A search closed after its first progress line, and a whole search right after it, six
  // times over: more than there are slots, so an abandoned scan that kept its slot or its
  // consumer would be seen.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // A scan gives its slot back just after its answer ends, and the closed tails theirs once
    // the backend sees their connections closed, which a loaded machine may delay: a refusal
    // is asked again, for a while.
    StreamedAnswer aborted;
    for (int attempt = 0; attempt < 60 && aborted.status != 200; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The callback returns false at the first progress line, which drops the connection while
      // most of the topic is still unread.
      aborted = stream_post(*backend_, "/api/messages/search", search_body(big, nothing),
                            [](const json& line) { return line["type"] != "progress"; });
    }
    EXPECT_EQ(aborted.status, 200);
    // The closed tails and the aborted search give their slots back once the backend sees their
    // connections closed, which a loaded machine may delay: a refusal is asked again, for a while.
    StreamedAnswer whole;
    for (int attempt = 0; attempt < 60 && whole.status != 200; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      whole = stream_post(*backend_, "/api/messages/search", search_body(big, nothing));
    }
    // Checked before the lines are read: after a refusal there would be no progress line to look
    // at.
    ASSERT_EQ(whole.status, 200) << "an abandoned scan kept its slot";
    ASSERT_NE(whole.last("progress"), nullptr);
    // Twice 30000 records: this search read both partitions to the end and was not cut short by
    // the one abandoned just before it.
    EXPECT_EQ((*whole.last("progress"))["scanned"], 60000);
  }
  // Other suites rank topics by size; this one must not crowd them out.
  seed_.delete_topic(big);
}

TEST_F(SearchApi, TailSeesRecordsWrittenAfterItStartedAndNoneBefore) {
  std::string topic = unique_name("tail");
  seed_.create_topic(topic, 2);
  // Written before the tail starts. The second one contains the searched word, so a tail that
  // began too early would report it and fail the comparison at the end.
  seed_.produce(topic, 0, "old", "before the tail");
  seed_.produce(topic, 1, "old", "before the tail, needle");
  std::vector<json> seen;
  std::atomic<bool> ready{false};
  // Waits until the tail has shown that it is reading. Records written earlier would lie before
  // its starting point, the tail would never see them, and the test would wait for matches that
  // cannot come.
  std::thread writer([&] {
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seed_.produce(topic, 0, "new", "after, needle 1");
    seed_.produce(topic, 1, "new", "after, no match");
    seed_.produce(topic, 1, "new", "after, needle 2");
  });
  json body = search_body(
      topic, json::array({{{"field", "value"}, {"op", "contains"}, {"text", "needle"}}}));
  // An explicit null must mean the same as no partition at all: the two expected matches lie in
  // different partitions.
  body["partition"] = nullptr;
  StreamedAnswer a = stream_post(*backend_, "/api/messages/tail", body, [&](const json& line) {
    ready = true;  // the first line comes once the tail reads from the end offsets
    if (line["type"] == "match") seen.push_back(line["record"]);
    // Returning false ends the stream at the second match. A tail has no end of its own, so this
    // is what lets the call return.
    return seen.size() < 2;
  });
  // Joined before the first ASSERT: leaving the test with a thread still joinable would terminate
  // the whole program.
  writer.join();
  ASSERT_EQ(seen.size(), 2u);
  // Compared as a set because nothing orders records of different partitions.
  std::set<std::string> values{seen[0]["value"], seen[1]["value"]};
  EXPECT_EQ(values, (std::set<std::string>{"after, needle 1", "after, needle 2"}));
}

// A page that stops reading (busy, or a debugger on it) makes the backend's writes wait. The tail
// must then wait with it, and hand over every record once the page reads again.
TEST_F(SearchApi, TailSurvivesAReaderThatPausesForHalfAMinuteAndMore) {
  // A single partition in a new topic gives the records the offsets 0 to 399 in the order written,
  // which the last check depends on.
  std::string topic = unique_name("tail-pause");
  seed_.create_topic(topic, 1);
  // Far more than the loopback socket buffers hold, and text that compresses poorly, so the
  // backend's writes really block while the reader sleeps.
  constexpr int kRecords = 400;
  std::vector<KafkaSeed::Record> records;
  // A fixed start makes the text the same in each run. The arithmetic below wraps around modulo
  // 2^32, which is well defined for unsigned numbers.
  uint32_t noise = 12345;
  for (int i = 0; i < kRecords; ++i) {
    std::string value = std::to_string(i) + ":";
    // 128 KiB for each of the 400 records comes to 50 MiB in total.
    while (value.size() < 128 * 1024) {
      noise = noise * 1664525u + 1013904223u;
      // Shifting by 26 leaves the upper 6 of 32 bits, a number from 0 to 63, which always fits the
      // 64 characters. The upper bits are used because the low bits of such a generator repeat
      // after a short period.
      value += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[noise >> 26];
    }
    records.push_back({0, std::move(value), 0});
  }
  std::atomic<bool> ready{false};
  // Held back until the tail has sent a line, for a tail passes over what was written before it
  // began.
  std::thread writer([&] {
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seed_.produce_all(topic, records);
  });
  std::vector<int64_t> offsets;
  bool paused = false;
  StreamedAnswer a = stream_post(*backend_, "/api/messages/tail", search_body(topic, json::array()),
                                 [&](const json& line) {
                                   ready = true;
                                   // Progress lines keep the stream going. Any other line that is
                                   // not a match ends it, and the check below then prints that
                                   // line as the cause.
                                   if (line["type"] != "match") return line["type"] == "progress";
                                   offsets.push_back(line["record"]["offset"]);
                                   // Sleeps once, at the first match, when nearly all of the data
                                   // is still to come. While the callback sleeps nothing is read
                                   // from the connection, which is what makes the backend wait.
                                   if (!paused) {
                                     paused = true;
                                     std::this_thread::sleep_for(std::chrono::seconds(35));
                                   }
                                   return offsets.size() < kRecords;
                                 });
  // Has to come before the ASSERT below, which may return early and would otherwise destroy a
  // running thread.
  writer.join();
  ASSERT_EQ(offsets.size(), size_t(kRecords))
      << "the tail ended after a pause of its reader; last line: "
      << (a.lines.empty() ? json() : a.lines.back()).dump().substr(0, 200);
  // Each offset must equal its place in the list, so this one comparison finds losses, repeats and
  // changes of order alike.
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(offsets[i], i) << "a record was lost or reordered";
}

// Adds a folder of its own to each test. The shared topic and the backend come from the base
// class, whose seeding runs once more for this suite.
class ExportApi : public SearchApi {
 protected:
  void SetUp() override {
    // A skip inside the base returns only from the base, so the lines below still run; TearDown()
    // is called for a skipped test too and removes the folder again.
    SearchApi::SetUp();
    // A name beyond ASCII: the folder crosses the backend's API as UTF-8.
    folder_ = std::filesystem::temp_directory_path() / unique_name("ravlin-export-導出");
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

std::string read_file(const std::string& path) {
  // Binary mode keeps line ends and zero bytes as they are, which the byte-exact checks need. A
  // file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects 6 bits for each character and gives out a byte whenever 8 or more are waiting. For
// "/g==" the values 63 and 32 make the 12 bits 111111100000: the upper eight are the byte fe, and
// the four left over are dropped at the padding.
std::string unbase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char ch : text) {
    if (ch == '=') break;
    value = value << 6 | int(alphabet.find(ch));
    // The inner assignment takes 8 from the count before the shift uses it: with 12 bits waiting
    // the shift is 4, which brings the upper eight bits down, and 4 bits stay for the next round.
    if ((bits += 6) >= 8) out += char(value >> (bits -= 8) & 0xff);
  }
  return out;
}

// The records of a JSON Lines export, with the exact bytes where the file carries Base64.
std::vector<PlainRecord> exported_records(const std::string& path) {
  std::istringstream lines(read_file(path));
  std::string line;
  std::vector<PlainRecord> exported;
  // Splitting at line ends is sound because JSON writes a newline inside a string as an escape, so
  // each line is one whole record.
  while (std::getline(lines, line)) {
    json j = json::parse(line);
    PlainRecord r;
    r.partition = j["partition"];
    r.offset = j["offset"];
    r.timestamp = j["timestamp"];
    // Reads one key or value from its text member and its optional exact twin. The text member
    // must be present even when it is null, since reading a missing member of a const object is
    // not allowed.
    auto bytes = [&](const json& o, const char* name,
                     const char* exact) -> std::optional<std::string> {
      if (o[name].is_null()) return std::nullopt;
      // The Base64 member is there when the text could not carry the bytes, so it takes
      // precedence; without it the text already is the exact value.
      return o.contains(exact) ? unbase64(o[exact]) : o[name].get<std::string>();
    };
    r.key = bytes(j, "key", "keyBase64");
    r.value = bytes(j, "value", "valueBase64");
    // Headers are kept as a list, so repeated names and their order survive. A header's value may
    // be null, its key may not, as it is dereferenced.
    for (const auto& h : j["headers"])
      r.headers.emplace_back(*bytes(h, "key", "keyBase64"), bytes(h, "value", "valueBase64"));
    exported.push_back(r);
  }
  return exported;
}

TEST_F(ExportApi, FilesRoundTripByteExactAndNeverOverwrite) {
  std::string topic = unique_name("export");
  seed_.create_topic(topic, 2);
  // A length of 4 keeps the zero byte and what follows it. The bytes ff and fe never occur in
  // UTF-8, so this key cannot be written as plain JSON text.
  const std::string binary("k\xff\x00\xfe", 4);
  // The header value c3 28 starts a two-byte character and does not finish it, so it is not valid
  // UTF-8. The same header name is used twice to see that neither is lost.
  seed_.produce(topic, 0, binary, std::string("v\x80\x00z", 4), kBase,
                {{"h", std::string("\xc3\x28", 2)}, {"h", "again"}});
  // A null key, and a value with a line break, quotes and a comma, the characters that CSV has to
  // quote.
  seed_.produce(topic, 1, std::nullopt, "line one\nline \"two\", with comma", kBase + 1);
  // An empty value must come back empty and not null; the key is beyond ASCII but valid text.
  seed_.produce(topic, 1, "ключ", "", kBase + 2);
  std::vector<PlainRecord> truth_records = read_whole_topic(topic);

  json body = search_body(topic, json::array(),
                          {{"folder", path_for_backend(folder_)}, {"format", "jsonl"}});
  StreamedAnswer a = stream_post(*backend_, "/api/messages/export", body);
  ASSERT_EQ(a.status, 200);
  const json* done = a.last("done");
  // If the export failed, the last line of the answer holds the reason and is printed.
  ASSERT_NE(done, nullptr) << (a.lines.empty() ? json() : a.lines.back());
  EXPECT_TRUE(a.of_type("match").empty()) << "an export's records go to the file, not the answer";
  std::string path = path_from_backend((*done)["path"]);
  // The folder is made canonical for the comparison, because the temporary directory may be
  // reached through a symbolic link.
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::canonical(folder_));
  EXPECT_NE(std::filesystem::path(path).filename().string().find(topic), std::string::npos);

  std::vector<PlainRecord> exported = exported_records(path);
  // Partitions may be interleaved in the file, while the plain read is compared partition by
  // partition. A stable sort on the partition alone leaves the order inside each one as the file
  // has it, so a wrong order there is still found.
  std::stable_sort(exported.begin(), exported.end(),
                   [](auto& x, auto& y) { return x.partition < y.partition; });
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(exported.size(), truth_records.size());
  for (size_t i = 0; i < exported.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(exported[i].offset, truth_records[i].offset);
    EXPECT_EQ(exported[i].timestamp, truth_records[i].timestamp);
    EXPECT_EQ(exported[i].key, truth_records[i].key);
    EXPECT_EQ(exported[i].value, truth_records[i].value);
    EXPECT_EQ(exported[i].headers, truth_records[i].headers);
  }

  // The same export again gets a name of its own; CSV quotes what needs it.
  body["format"] = "csv";
  // The same request is sent twice in a row: the second must not reuse the first one's file name.
  StreamedAnswer csv = stream_post(*backend_, "/api/messages/export", body);
  StreamedAnswer again = stream_post(*backend_, "/api/messages/export", body);
  ASSERT_NE(csv.last("done"), nullptr);
  ASSERT_NE(again.last("done"), nullptr);
  std::string csv_path = path_from_backend((*csv.last("done"))["path"]);
  std::string again_path = path_from_backend((*again.last("done"))["path"]);
  EXPECT_NE(csv_path, again_path);
  std::string text = read_file(csv_path);
  EXPECT_EQ(text.size(), read_file(again_path).size())
      << "partitions may come in another order, rows not";
  // Searching backwards from position 0 can only succeed at the very start, so this tests that the
  // file begins with the header row.
  EXPECT_EQ(text.rfind("partition,offset,timestamp,key,value,headers,keyBase64,valueBase64\r\n", 0),
            0u);
  // The whole field is in quotes, each quote inside it is doubled, and the line break stays as it
  // is.
  EXPECT_NE(text.find("\"line one\nline \"\"two\"\", with comma\""), std::string::npos) << text;
  // The four bytes of the key in groups of three: 6b ff 00 become "a/8A", and the remaining fe
  // becomes "/g==".
  EXPECT_NE(text.find("a/8A/g=="), std::string::npos) << "the binary key's exact bytes: " << text;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_NE(entry.path().filename().string()[0], '.')
        << "a temporary file was left: " << entry.path();
    ++files;
  }
  // One JSON Lines file and two CSV files: each export left exactly one file behind.
  EXPECT_EQ(files, 3u);
}

TEST_F(ExportApi, WritesOnlyIntoAnExistingAbsoluteFolder) {
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the backend looks at it.
  std::ofstream(folder_ / "a-file") << "x";
  // This folder has to exist: a path cut at its NUL would then name a valid target, and only an
  // explicit refusal can pass the test.
  std::filesystem::create_directories(folder_ / "nul" / "sub");
  // Kept in variables because the same text is both sent as the folder and expected back as the
  // path in the answer.
  const std::string missing = path_for_backend(folder_ / "missing");
  const std::string a_file = path_for_backend(folder_ / "a-file");
  struct Case {
    std::string folder;
    std::string code;
    std::string expected_part;
    std::string path;  // the `path` value the answer names, if any
  } cases[] = {
      {"relative/folder", "bad_request", "not an absolute path", ""},
      {missing, "folder_not_found", "does not exist", missing},
      {a_file, "folder_not_found", "is not a folder", a_file},
      {"", "no_storage_folder", "Choose a storage folder", ""},
      // Read up to the NUL, this would be the folder nul/sub.
      {path_for_backend(folder_ / "nul" / "sub") + '\0' + "/../../outside", "invalid_path",
       "holds a NUL character", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    StreamedAnswer a = stream_post(*backend_, "/api/messages/export",
                                   search_body(*topic_, json::array(), {{"folder", c.folder}}));
    EXPECT_EQ(a.status, 400);
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_NE(a.lines[0]["error"].get<std::string>().find(c.expected_part), std::string::npos)
        << a.lines[0];
    EXPECT_EQ(a.lines[0]["code"], c.code);
    // A missing path member reads as an empty string, so the rows that expect none are checked by
    // the same line.
    EXPECT_EQ(a.lines[0].value("path", ""), c.path);
  }
  // Two wrong readings of the path with the NUL are ruled out: cut short it would write here, and
  // with its dots resolved it would lead to "outside" in the test's folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "nul" / "sub"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "outside"));
}

// A folder this process may not make files in, not even as root, whom permissions do not stop:
// then the folder is made immutable instead.
class LockedFolder {
 public:
  explicit LockedFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    // Read and execute still allow the folder to be listed and entered, but no file can be made in
    // it. Root is not held back by these bits and needs the other branch.
    if (geteuid() != 0)
      std::filesystem::permissions(
          path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    else
      immutable_ = set_immutable(true);
    // Whether the lock works is found by trying to create a file, not from the calls above: the
    // immutable flag, for instance, is not supported by every file system.
    std::ofstream probe(path_ / "probe");
    locked_ = !probe;
  }
  // The flag is cleared first, because the permissions of an immutable folder cannot be changed.
  // Both must be undone before the test's TearDown() deletes the parent folder, and a local object
  // in the test body is destroyed in time for that.
  ~LockedFolder() {
    if (immutable_) set_immutable(false);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& path() const { return path_; }
  bool locked() const { return locked_; }

 private:
  // Changes one flag of the folder and tells whether that worked. It works on an open descriptor,
  // so a folder that cannot be opened counts as a failure.
  bool set_immutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The other flags are carried over as read, since the call below replaces the whole set.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // Runs only if the flags could be read; otherwise the zero they started from would be written
    // back and clear them all.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  std::filesystem::path path_;
  // True only after the flag was really set, so the destructor does not try to clear one that was
  // never there.
  bool immutable_ = false;
  bool locked_ = false;
};

TEST_F(ExportApi, RefusesAFolderItCannotWriteIntoBeforeReading) {
  LockedFolder locked(folder_ / "locked");
  // Happens for a root user on a file system without the flag, or without the privilege to set it.
  // The export would then succeed and the test would prove nothing.
  if (!locked.locked()) GTEST_SKIP() << "this user cannot make a folder it may not write into";
  const std::string folder = path_for_backend(locked.path());
  StreamedAnswer a = stream_post(*backend_, "/api/messages/export",
                                 search_body(*topic_, json::array(), {{"folder", folder}}));
  EXPECT_EQ(a.status, 400) << "the folder's fault, not the cluster's";
  ASSERT_EQ(a.lines.size(), 1u) << "refused before anything is streamed";
  EXPECT_EQ(a.lines[0]["code"], "folder_not_writable") << a.lines[0];
  EXPECT_EQ(a.lines[0]["path"], folder);
  // The wording comes from the operating system, so only its presence is checked.
  EXPECT_FALSE(a.lines[0].value("reason", "").empty()) << "the system's reason: " << a.lines[0];
  EXPECT_NE(a.lines[0]["error"].get<std::string>().find("Cannot write into the storage folder '" +
                                                        folder + "'"),
            std::string::npos)
      << a.lines[0];
  // The folder can still be listed while it is locked, so this check works before the lock is
  // undone.
  EXPECT_TRUE(std::filesystem::is_empty(locked.path()));
}

// The rows a page shows are named by offset and re-read: the file holds exactly those records.
TEST_F(ExportApi, ShownRowsAreReReadByOffsetByteExact) {
  std::string topic = unique_name("export-rows");
  seed_.create_topic(topic, 2);
  // Partition 0 gets six records whose keys and values are not valid UTF-8 and end in a digit or
  // letter of their own, so that a mix-up of two records cannot go unnoticed.
  for (int i = 0; i < 6; ++i)
    seed_.produce(topic, 0, std::string("k\xff", 2) + char('0' + i),
                  std::string("v\x80\x00", 3) + char('a' + i), kBase + i,
                  {{"h", std::string("\xc3\x28", 2)}, {"n", std::to_string(i)}});
  // Partition 1 holds null keys and plain text, the opposite kind, at offsets 0 to 2.
  for (int i = 0; i < 3; ++i)
    seed_.produce(topic, 1, std::nullopt, "text " + std::to_string(i), kBase + 10 + i);
  // The expected rows, five in all: offsets 1, 3 and 4 of partition 0, and 0 and 2 of partition 1,
  // in the order of the plain read.
  std::vector<PlainRecord> shown;
  for (const auto& r : read_whole_topic(topic))
    if ((r.partition == 0 && (r.offset == 1 || r.offset == 3 || r.offset == 4)) ||
        (r.partition == 1 && r.offset != 1))
      shown.push_back(r);

  // Out of order, repeated, and one offset past the end (a row the broker no longer holds).
  json offsets = {{"0", {4, 1, 3, 1}}, {"1", {2, 0, 99}}};
  for (const char* format : {"jsonl", "csv"}) {
    SCOPED_TRACE(format);
    StreamedAnswer a = stream_post(
        *backend_, "/api/messages/export",
        search_body(
            topic, json::array(),
            {{"folder", path_for_backend(folder_)}, {"format", format}, {"offsets", offsets}}));
    ASSERT_EQ(a.status, 200);
    const json* done = a.last("done");
    ASSERT_NE(done, nullptr) << (a.lines.empty() ? json() : a.lines.back());
    // Offset 1 is named twice but counts once, and offset 99 does not exist and counts for
    // nothing: 4, 1, 3 and 2, 0 make five.
    EXPECT_EQ((*done)["records"], shown.size());
    std::string path = path_from_backend((*done)["path"]);
    EXPECT_NE(std::filesystem::path(path).filename().string().find(topic), std::string::npos);
    if (std::string(format) == "csv") {
      std::string text = read_file(path);
      // One line for the header and one for each record, six here. Counting line ends works
      // because none of these values contains one.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(shown.size() + 1)) << text;
      continue;
    }
    std::vector<PlainRecord> exported = exported_records(path);
    // Only the partitions are sorted. The request named 4 before 1 and 3, so the comparison below
    // shows that the file is in offset order within a partition.
    std::stable_sort(exported.begin(), exported.end(),
                     [](auto& x, auto& y) { return x.partition < y.partition; });
    ASSERT_EQ(exported.size(), shown.size());
    for (size_t i = 0; i < exported.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(exported[i].partition, shown[i].partition);
      EXPECT_EQ(exported[i].offset, shown[i].offset);
      EXPECT_EQ(exported[i].timestamp, shown[i].timestamp);
      EXPECT_EQ(exported[i].key, shown[i].key);
      EXPECT_EQ(exported[i].value, shown[i].value);
      EXPECT_EQ(exported[i].headers, shown[i].headers);
    }
  }

  // Bad selections are refused before anything is read or any file is made.
  struct Case {
    json extra;
    // Faults in the form of the selection, or a clash with the chosen partition, give 400. A
    // well-formed selection that names partition 7 of a topic with two gives 404.
    int status;
    std::string expected_part;
  } cases[] = {
      {{{"offsets", json::array({1, 2})}}, 400, "must be an object"},
      {{{"offsets", json::object()}}, 400, "no record"},
      {{{"offsets", {{"0", json::array()}}}}, 400, "no record"},
      {{{"offsets", {{"zero", {1}}}}}, 400, "not a partition number"},
      {{{"offsets", {{"0", 1}}}}, 400, "must be a list"},
      {{{"offsets", {{"0", {-1}}}}}, 400, "not an offset"},
      {{{"offsets", {{"0", {"5"}}}}}, 400, "not an offset"},
      {{{"offsets", {{"0", {1.5}}}}}, 400, "not an offset"},
      {{{"offsets", {{"0", {1}}}}, {"partition", 1}}, 400, "other than the chosen partition"},
      {{{"offsets", {{"7", {0}}}}}, 404, "no partition 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    // The same folder is used for each case, and creating it again does nothing. It stays a fair
    // test because each case ends by checking that it is empty.
    std::filesystem::path empty = folder_ / "refused";
    std::filesystem::create_directories(empty);
    json body = search_body(topic, json::array(), {{"folder", path_for_backend(empty)}});
    // Merged by hand over a complete body, so that each case spoils only the members it names.
    for (auto& [k, v] : c.extra.items()) body[k] = v;
    StreamedAnswer a = stream_post(*backend_, "/api/messages/export", body);
    EXPECT_EQ(a.status, c.status);
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_NE(a.lines[0]["error"].get<std::string>().find(c.expected_part), std::string::npos)
        << a.lines[0];
    // The refusal must come before the output file is created, so not even an empty or temporary
    // one may be found.
    EXPECT_TRUE(std::filesystem::is_empty(empty));
  }
}

}  // namespace
}  // namespace ravlin::testing
