// Search conditions against records the test spells out byte by byte.
#include "search/record_matcher.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

// Braces fill MatchCondition by position, and its order differs from the parameters here: path
// comes before case_sensitive. A member added or moved in that struct has to be followed on this
// line. The path stands last here so that conditions on keys, values and headers can leave it out.
MatchCondition on(MatchField field, MatchOp op, std::string text, bool case_sensitive = true,
                  std::string path = "") {
  return {field, op, std::move(text), std::move(path), case_sensitive};
}
// Takes the path first, then hands everything to on() with the last two arguments swapped back
// into its order.
MatchCondition json_field(std::string path, MatchOp op, std::string text,
                          bool case_sensitive = true) {
  return on(MatchField::JsonField, op, std::move(text), case_sensitive, std::move(path));
}

// The record holds views, so the bytes behind key, value and headers must outlive it. Literals do;
// a temporary string lasts only to the end of the full expression, which is enough inside a direct
// matches() call but not in a table that is read later.
RecordView record(
    std::optional<std::string_view> key, std::optional<std::string_view> value,
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> headers = {}) {
  // Only the vector of headers is moved; the views inside it still point at the caller's bytes.
  return {key, value, std::move(headers)};
}

// Each row is one condition tested alone against one record, so a failure names the single rule
// that broke. Rows come in pairs where a rule has an edge: for example "order-7" equals the key
// "order-7" but not "order-77".
TEST(RecordMatcher, EachConditionAgainstItsRecords) {
  using F = MatchField;
  using O = MatchOp;
  // The length is given because the literal holds a zero byte: three letters and signs, then ff,
  // 00 and 07, make 6. Without it the string would end after ff and the rows about bytes past the
  // zero would test nothing.
  const std::string binary("id=\xff\x00\x07", 6);
  // One document serves most JSON rows: it has a number, strings, an array of objects, true, null,
  // and a member whose own name holds a slash. Like the binary string it is a named variable,
  // since the records in the table only view it.
  const std::string order =
      R"({"user":{"id":42,"name":"Ada Lovelace"},"items":[{"sku":"A-1"},{"sku":"B/2"}],"paid":true,"note":null,"a/b":1})";
  // The record member views strings declared above, so those must stay in scope for as long as the
  // table is used.
  struct Case {
    const char* what;
    MatchCondition condition;
    RecordView record;
    bool expected;
  } cases[] = {
      {"value contains", on(F::Value, O::Contains, "needle"), record("k", "hayneedlehay"), true},
      {"value contains is case-sensitive", on(F::Value, O::Contains, "Needle"),
       record("k", "hayneedle"), false},
      {"value contains, any case", on(F::Value, O::Contains, "NEEDLE", false),
       record("k", "hayneedle"), true},
      {"any case folds beyond ASCII", on(F::Value, O::Contains, "ПРИВЕТ", false),
       record("k", "привет мир"), true},
      {"contains finds bytes past a zero byte", on(F::Value, O::Contains, std::string("\x07", 1)),
       record("k", binary), true},
      {"contains text before invalid bytes", on(F::Value, O::Contains, "id="), record("k", binary),
       true},
      {"contains bytes above 0x7f", on(F::Value, O::Contains, std::string("=\xff\x00", 3)),
       record("k", binary), true},
      {"contains at the very end", on(F::Value, O::Contains, "hay"), record("k", "needlehay"),
       true},
      {"a needle longer than the value", on(F::Value, O::Contains, "haystack"), record("k", "hay"),
       false},
      {"a near miss is no match", on(F::Value, O::Contains, "needle"), record("k", "needlneedl"),
       false},
      {"value does not contain", on(F::Value, O::NotContains, "needle"), record("k", "hay"), true},
      {"a null value contains nothing", on(F::Value, O::Contains, "x"), record("k", std::nullopt),
       false},
      {"a null value does not contain", on(F::Value, O::NotContains, "x"),
       record("k", std::nullopt), true},
      {"key equals", on(F::Key, O::Equals, "order-7"), record("order-7", "v"), true},
      {"key equals is whole", on(F::Key, O::Equals, "order-7"), record("order-77", "v"), false},
      {"key equals, any case", on(F::Key, O::Equals, "ORDER-7", false), record("order-7", "v"),
       true},
      {"key equals, any case, still whole", on(F::Key, O::Equals, "ORDER", false),
       record("order-7", "v"), false},
      {"key not equals", on(F::Key, O::NotEquals, "a"), record("b", "v"), true},
      {"regex searches anywhere", on(F::Value, O::Regex, "ord(er)?-[0-9]+"),
       record("k", "see ord-12 here"), true},
      {"regex is case-sensitive", on(F::Value, O::Regex, "^abc$"), record("k", "ABC"), false},
      {"regex, any case", on(F::Value, O::Regex, "^abc$", false), record("k", "ABC"), true},
      {"regex metacharacters are literal in contains", on(F::Value, O::Contains, "a.c", false),
       record("k", "abc"), false},
      {"header name", on(F::HeaderName, O::Equals, "trace"),
       record("k", "v", {{"x", "1"}, {"trace", "abc"}}), true},
      {"header value in any header", on(F::HeaderValue, O::Contains, "bc"),
       record("k", "v", {{"x", "1"}, {"trace", "abc"}}), true},
      {"header value absent", on(F::HeaderValue, O::Contains, "zz"), record("k", "v", {{"x", "1"}}),
       false},
      {"no header contains", on(F::HeaderValue, O::NotContains, "1"),
       record("k", "v", {{"x", "1"}, {"y", "2"}}), false},
      {"no headers at all: none contains", on(F::HeaderName, O::NotContains, "x"), record("k", "v"),
       true},
      {"null header value", on(F::HeaderValue, O::Equals, "x"),
       record("k", "v", {{"x", std::nullopt}}), false},
      {"json number equals", json_field("user.id", O::Equals, "42"), record("k", order), true},
      {"json number equals as a number", json_field("user.id", O::Equals, "42.0"),
       record("k", order), true},
      {"json number not equals", json_field("user.id", O::NotEquals, "7"), record("k", order),
       true},
      {"json greater than", json_field("user.id", O::GreaterThan, "41.5"), record("k", order),
       true},
      {"json less than", json_field("user.id", O::LessThan, "42"), record("k", order), false},
      {"json greater than on a string", json_field("user.name", O::GreaterThan, "1"),
       record("k", order), false},
      {"json string equals", json_field("user.name", O::Equals, "Ada Lovelace"), record("k", order),
       true},
      {"json string contains, any case", json_field("user.name", O::Contains, "LOVE", false),
       record("k", order), true},
      {"json pointer into an array", json_field("/items/1/sku", O::Equals, "B/2"),
       record("k", order), true},
      {"dotted index into an array", json_field("items[0].sku", O::Equals, "A-1"),
       record("k", order), true},
      {"dotted numeric step into an array", json_field("items.0.sku", O::Equals, "A-1"),
       record("k", order), true},
      {"pointer escape for a slash", json_field("/a~1b", O::Equals, "1"), record("k", order), true},
      {"dotted name with a slash", json_field("a/b", O::Equals, "1"), record("k", order), true},
      {"json true", json_field("paid", O::Equals, "true"), record("k", order), true},
      {"json null", json_field("note", O::Equals, "null"), record("k", order), true},
      {"json object contains", json_field("user", O::Contains, "\"id\":42"), record("k", order),
       true},
      {"missing field fails even not-equals", json_field("user.age", O::NotEquals, "1"),
       record("k", order), false},
      {"value that is not JSON", json_field("user.id", O::Equals, "42"), record("k", "user.id=42"),
       false},
      {"truncated JSON", json_field("user.id", O::Equals, "42"), record("k", R"({"user":{"id":42)"),
       false},
      {"null value and a JSON field", json_field("user.id", O::Equals, "42"),
       record("k", std::nullopt), false},
      // 2^64 + 1 is no index of any array; read modulo 2^64 it would be items[1].
      {"a pointer index past 2^64 does not wrap",
       json_field("/items/18446744073709551617/sku", O::Equals, "B/2"), record("k", order), false},
      {"a dotted index past 2^64 does not wrap",
       json_field("items.18446744073709551617.sku", O::Equals, "B/2"), record("k", order), false},
      {"a number too large for an index still names a member",
       json_field("/ids/18446744073709551617", O::Equals, "x"),
       record("k", R"({"ids":{"18446744073709551617":"x"}})"), true},
      {"an index with a leading zero names no element",
       json_field("/items/01/sku", O::Equals, "B/2"), record("k", order), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new matcher for each row keeps the parse buffer of one row from influencing the next;
    // reuse of a matcher is tested separately below.
    auto matcher = RecordMatcher::compile({c.condition});
    // ASSERT leaves the whole test, not just this row: without a compiled matcher the next line
    // would have nothing to dereference.
    ASSERT_TRUE(matcher.ok()) << matcher.error().message;
    // The Result holds a unique_ptr, hence the star for the first and the arrow for the second.
    EXPECT_EQ((*matcher)->matches(c.record), c.expected);
  }
}

// One record meets all three conditions; the ones after it each break a single condition, so an
// "any" instead of an "all" would show at once.
TEST(RecordMatcher, AllConditionsMustHold) {
  auto matcher = RecordMatcher::compile({on(MatchField::Key, MatchOp::Equals, "a"),
                                         json_field("n", MatchOp::GreaterThan, "10"),
                                         on(MatchField::HeaderName, MatchOp::Equals, "h")});
  ASSERT_TRUE(matcher.ok());
  // The header name condition alone sets this flag. A caller reads it to know whether headers must
  // be filled in before matches().
  EXPECT_TRUE((*matcher)->needs_headers());
  EXPECT_TRUE((*matcher)->matches(record("a", R"({"n":11})", {{"h", "1"}})));
  EXPECT_FALSE((*matcher)->matches(record("b", R"({"n":11})", {{"h", "1"}})));
  // The comparison is strict: 10 is not greater than 10, while 11 in the first record is.
  EXPECT_FALSE((*matcher)->matches(record("a", R"({"n":10})", {{"h", "1"}})));
  // With no headers there is nothing that could equal "h", so a positive header condition fails.
  EXPECT_FALSE((*matcher)->matches(record("a", R"({"n":11})")));
  // The parse buffer is reused: a long value followed by a short one reads only the short one.
  EXPECT_FALSE(
      (*matcher)->matches(record("a", R"({"n":5})" + std::string(1000, ' '), {{"h", "1"}})));
  // A match straight after a 1007-byte value that failed: the 5 read from that one must not
  // survive into this 8-byte value, where n is 99.
  EXPECT_TRUE((*matcher)->matches(record("a", R"({"n":99})", {{"h", "1"}})));

  // An empty list of conditions compiles, and with nothing to fail it holds for a record whose key
  // and value are both null. A search without conditions relies on this.
  auto none = RecordMatcher::compile({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE((*none)->matches(record(std::nullopt, std::nullopt)));
  EXPECT_FALSE((*none)->needs_headers());
}

// Compilation is where a bad condition has to fail, before a scan starts. The table covers empty
// text, regular expressions, JSON paths and comparisons.
TEST(RecordMatcher, RefusesBadConditionsWithTheReason) {
  // Only a telling fragment of the message is compared, so the rest of the sentence can be
  // reworded without touching the table.
  struct Case {
    MatchCondition condition;
    std::string expected_part;
  } cases[] = {
      {on(MatchField::Value, MatchOp::Contains, ""), "Condition 1 is empty"},
      {on(MatchField::Value, MatchOp::Regex, "a(b"), "invalid regular expression: missing )"},
      {on(MatchField::Value, MatchOp::Regex, "(a)\\1"), "invalid regular expression"},
      {on(MatchField::Value, MatchOp::GreaterThan, "3"), "JSON fields only"},
      {json_field("", MatchOp::Equals, "1"), "JSON path is empty"},
      {json_field("a..b", MatchOp::Equals, "1"), "empty step"},
      {json_field("a.", MatchOp::Equals, "1"), "ends with a dot"},
      {json_field("items[x]", MatchOp::Equals, "1"), "not a number"},
      {json_field("items[18446744073709551616].sku", MatchOp::Equals, "1"),
       "'items[18446744073709551616].sku' has an index too large"},
      {json_field("items[01]", MatchOp::Equals, "1"),
       "'items[01]' has an index with a leading zero"},
      {json_field("items[0]sku", MatchOp::Equals, "1"), "needs a dot"},
      {json_field("/a~2", MatchOp::Equals, "1"), "~0 or ~1"},
      {json_field("n", MatchOp::LessThan, "ten"), "'ten', which is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_part);
    auto matcher = RecordMatcher::compile({c.condition});
    // The error is read below, which makes sense only when compile() refused; an accepted
    // condition therefore ends the test here.
    ASSERT_FALSE(matcher.ok());
    // The kind is the same in each row: a condition that cannot be compiled is the caller's
    // mistake, whichever part of it is wrong.
    EXPECT_EQ(matcher.error().kind, ErrorKind::BadRequest);
    // find() gives npos when the fragment is absent, so anything else means it was found; the full
    // message is printed on failure.
    EXPECT_NE(matcher.error().message.find(c.expected_part), std::string::npos)
        << matcher.error().message;
  }
}

}  // namespace
}  // namespace ravlin
