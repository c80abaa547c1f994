// Bytes to text and the parts of requests that are more than a member lookup.
#include "wire_json.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

// Table-driven checks of how raw bytes become valid text, how Base64 is written and strictly read
// back, and how a reset request's partition keys are taken apart. Each table pairs an input with
// its exact result, and its loop names the case that failed. The tests share no state and need no
// broker, so they can run in any order.
TEST(Utf8Text, ReplacesEachInvalidByteAndKeepsValidText) {
  // Invalid input costs one U+FFFD (EF BF BD) per byte, not per sequence: two for the overlong
  // slash, three for the surrogate. The zero-byte case needs an explicit length, or the string
  // would end before it.
  struct Case {
    std::string bytes, text;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"\xD0\xBA\xE2\x82\xAC\xF0\x9F\x98\x80", "\xD0\xBA\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // cut short
      {std::string("\0x", 2), std::string("\0x", 2), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.text;
    EXPECT_EQ(utf8_text(c.bytes), c.text);
  }
  // Three bytes fill the group "b2v/" and the fourth stands alone, hence "/g==". The slash pins
  // the standard alphabet, not the URL one.
  EXPECT_EQ(base64(std::string("ok\xFF\xFE", 4)), "b2v//g==");
  EXPECT_EQ(base64(""), "");
}

TEST(Base64, DecodesOnlyStrictPaddedText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"b2v//g==", std::string("ok\xFF\xFE", 4)},
      {"AA==", std::string(1, '\0')},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"", ""},
      {"YWJ", std::nullopt},   // not a multiple of four
      {"YW=j", std::nullopt},  // padding inside
      {"=AAA", std::nullopt},
      {"YW J", std::nullopt},  // not of the alphabet
      {"YWJj\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_base64(c.text), c.bytes) << c.text;
}

TEST(ResetRequest, PartitionKeysSplitAtTheLastDash) {
  nlohmann::json cluster = {{"bootstrapServers", "h:1"},   {"securityProtocol", "PLAINTEXT"},
                            {"saslMechanism", "PLAIN"},    {"saslUsername", ""},
                            {"saslPassword", ""},          {"sslTruststoreLocation", ""},
                            {"sslTruststorePassword", ""}, {"sslKeystoreLocation", ""},
                            {"sslKeystorePassword", ""}};
  // nlohmann::json keeps object keys sorted, so "a-b-3" comes before "orders-10"; the indexes
  // below count on that.
  auto r = read_reset_request({{"cluster", cluster},
                               {"group", "g"},
                               {"strategy", "offset"},
                               {"partitions", {{"a-b-3", 7}, {"orders-10", nullptr}}}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->targets.size(), 2u);
  EXPECT_EQ(r->targets[0].topic, "a-b");
  EXPECT_EQ(r->targets[0].partition, 3);
  EXPECT_EQ(r->targets[0].offset, 7);
  EXPECT_EQ(r->targets[1].topic, "orders");
  EXPECT_EQ(r->targets[1].partition, 10);
  EXPECT_FALSE(r->targets[1].offset.has_value());

  // In turn: no dash, no topic, no number, not a number, and a number beyond 32 bits.
  for (const char* bad : {"orders", "-3", "orders-", "orders-x", "orders-99999999999"}) {
    auto refused = read_reset_request(
        {{"cluster", cluster}, {"group", "g"}, {"strategy", "offset"}, {"partitions", {{bad, 1}}}});
    EXPECT_FALSE(refused.ok()) << bad;
  }
}

}  // namespace
}  // namespace ravlin
