// The query answer written as text must be exactly what the JSON library writes for the same
// records, byte for byte: the page parses both the same way.
#include "message_json.h"

#include <gtest/gtest.h>

#include "wire_json.h"

namespace ravlin {
namespace {

MessageRecord record(std::optional<std::string> key, std::optional<std::string> value,
                     std::vector<std::pair<std::string, std::optional<std::string>>> headers = {}) {
  MessageRecord r;
  r.partition = 3;
  r.offset = 9007199254740993;
  r.timestamp = -1;
  r.key = std::move(key);
  r.value = std::move(value);
  r.headers = std::move(headers);
  return r;
}

TEST(MessageJson, WritesWhatTheJsonLibraryWrites) {
  const std::string invalid("ok\xff\xfe", 4);
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += char(c);
  controls += "\"\\/\x7f";
  MessageRecord cut = record("k", "first bytes");
  cut.full_value_size = 5000000;
  std::vector<MessageRecord> cases = {
      record(std::nullopt, std::nullopt),
      record("", ""),
      record("ключ", "{\"значение\": 1}\n"),
      record(controls, controls),
      record(invalid, invalid + "\xC3"),
      record("k", "v", {{"zeta", "1"}, {"alpha", std::nullopt}, {"zeta", "2"}, {"", ""}}),
      record("k", "v", {{"h", invalid}, {"h", "text"}, {invalid, invalid}, {"plain", "x"}}),
      cut,
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    std::string written;
    append_record_json(written, cases[i]);
    EXPECT_EQ(written, to_json(cases[i]).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  Json all = {{"messages", Json::array()}};
  for (const auto& r : cases) all["messages"].push_back(to_json(r));
  EXPECT_EQ(messages_answer_text(std::vector<MessageRecord>(cases)),
            all.dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(messages_answer_text({}), "{\"messages\":[]}");
}

// Asked for, a key or value that is not UTF-8 comes as its Base64 alone; text and nulls and
// every header stay as they are.
TEST(MessageJson, Base64OnlyLeavesOutTheReplacedTextOfBadBytes) {
  const std::string invalid("ok\xff\xfe", 4);
  std::vector<MessageRecord> cases = {
      record(invalid, invalid, {{"h", invalid}}),
      record(std::nullopt, invalid),
      record("text", std::nullopt),
      record("", "{\"a\": 1}"),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Json expected = to_json(cases[i]);
    if (expected.contains("keyBase64")) expected.erase("key");
    if (expected.contains("valueBase64")) expected.erase("value");
    std::string written;
    append_record_json(written, cases[i], InvalidUtf8::Base64Only);
    EXPECT_EQ(Json::parse(written), expected);
  }
  Json all =
      Json::parse(messages_answer_text(std::vector<MessageRecord>(cases), InvalidUtf8::Base64Only));
  EXPECT_FALSE(all["messages"][0].contains("value"));
  EXPECT_EQ(all["messages"][0]["valueBase64"], "b2v//g==");
  EXPECT_EQ(all["messages"][0]["headers"]["h"], "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(all["messages"][2]["value"].is_null());
}

// `headers` shows the last value of a repeated name, and `headersBase64` the exact bytes of that
// value only: in every writer, the query's, the search's and the tail's.
TEST(MessageJson, HeadersBase64DescribesTheValueHeadersShows) {
  const std::string bad("\xff\xfe", 2), other_bad("\x80", 1);
  using Headers = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    const char* what;
    Headers headers;
    Json shown, exact;  // exact: null when no headersBase64 is written
  } cases[] = {
      {"bytes, then text", {{"r", bad}, {"r", "ok"}}, {{"r", "ok"}}, nullptr},
      {"text, then bytes", {{"r", "ok"}, {"r", bad}}, {{"r", "\uFFFD\uFFFD"}}, {{"r", "//4="}}},
      {"bytes, then other bytes",
       {{"r", bad}, {"r", other_bad}},
       {{"r", "\uFFFD"}},
       {{"r", "gA=="}}},
      {"bytes, then null", {{"r", bad}, {"r", std::nullopt}}, {{"r", nullptr}}, nullptr},
      {"each name its own",
       {{"a", bad}, {"b", bad}, {"a", "ok"}, {"b", other_bad}},
       {{"a", "ok"}, {"b", "\uFFFD"}},
       {{"b", "gA=="}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRecord r = record("k", "v", c.headers);
    std::string text;
    append_record_json(text, r);
    std::string base64_only;
    append_record_json(base64_only, r, InvalidUtf8::Base64Only);
    for (const Json& j : {to_json(r), Json::parse(text), Json::parse(base64_only)}) {
      EXPECT_EQ(j["headers"], c.shown);
      if (c.exact.is_null())
        EXPECT_FALSE(j.contains("headersBase64")) << j["headersBase64"];
      else
        EXPECT_EQ(j["headersBase64"], c.exact);
      EXPECT_EQ(j["headerList"].size(), c.headers.size()) << "the list keeps every header";
    }
  }
}

}  // namespace
}  // namespace ravlin
