/*
 * Compiles a user's search conditions into tests and runs them on records; a record matches when
 * every test holds. Compiling checks each condition, reports the first bad one by its position,
 * and prepares the searchers, expressions and JSON paths once, so that matching a record repeats
 * none of that work. Keys, values and headers are tested as raw bytes, while a JSON condition
 * parses the record's value and walks to one field. Both kinds share the same text comparison and
 * apply negation themselves. JSON tests keep a parser and a buffer between records, so one matcher
 * must not be used by two threads at once.
 */
#include "record_matcher.h"

#include <re2/re2.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

namespace ravlin {
namespace {

// The negative operators run the same comparison as their positive partners, and the test that
// owns the comparison flips the result.
bool is_negative(MatchOp op) { return op == MatchOp::NotContains || op == MatchOp::NotEquals; }

// Takes the text as a number only if all of it is one, apart from spaces around it: " 12.5 " gives
// 12.5, while "12x", "+5" and an empty text give nothing. Values beyond a double's range fail in
// `from_chars`; "inf" and "nan" do parse, so they are turned away by the finite check.
std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A substring search prepared once per scan: the shift table is built here, not for each of
// millions of records as a plain memmem does.
class Substring {
 public:
  // The searcher is built from the member, not the parameter. This works because `needle_` is
  // declared first and so is initialised first.
  explicit Substring(std::string needle)
      : needle_(std::move(needle)), searcher_(needle_.begin(), needle_.end()) {}
  // A copy's searcher would still point into the needle of the original, so copying is barred and
  // owners share the object by pointer.
  Substring(const Substring&) = delete;
  Substring& operator=(const Substring&) = delete;

  const std::string& needle() const { return needle_; }
  bool in(std::string_view text) const {
    return std::search(text.begin(), text.end(), searcher_) != text.end();
  }

 private:
  const std::string needle_;  // the searcher points into it, so it never moves
  std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
};

// Contains, equals or a regular expression over bytes, with the negation left to the caller.
class TextTest {
 public:
  // Prepares a condition's comparison. Case-sensitive contains and equals use the plain needle; a
  // regular expression and anything that ignores case go through RE2. Fails only on a pattern RE2
  // rejects, with `where` naming the condition in the message.
  static Result<TextTest> make(const MatchCondition& c, const std::string& where) {
    TextTest t;
    t.needle_ = std::make_shared<const Substring>(c.text);
    t.op_ = c.op;
    bool plain = c.case_sensitive && c.op != MatchOp::Regex;
    if (plain) return t;
    // Plain text is quoted so that its special characters stand for themselves: a search for a.b
    // that ignores case finds A.B but not AxB.
    std::string pattern = c.op == MatchOp::Regex ? c.text : RE2::QuoteMeta(c.text);
    RE2::Options options;
    options.set_case_sensitive(c.case_sensitive);
    // A bad pattern is the user's input and goes back in the result, so RE2 need not log it too.
    options.set_log_errors(false);
    // Only a yes or no is wanted, so groups in the pattern need not record what they matched.
    options.set_never_capture(true);
    t.regex_ = std::make_shared<RE2>(pattern, options);
    if (!t.regex_->ok()) {
      ErrorValues why;
      why.reason = t.regex_->error();
      return coded(
          bad_request(where + " has an invalid regular expression: " + t.regex_->error() + "."),
          "regex_invalid", why);
    }
    return t;
  }

  // The positive form: contains, equals or matches.
  bool holds(std::string_view text) const {
    // Equals must cover the whole text, while a regular expression may match anywhere: the pattern
    // ab holds for xaby. Equals ignoring case takes Paid for PAID, but not for PAID with a space
    // after it.
    bool whole = op_ == MatchOp::Equals || op_ == MatchOp::NotEquals;
    if (regex_) return whole ? RE2::FullMatch(text, *regex_) : RE2::PartialMatch(text, *regex_);
    if (whole) return text == needle_->needle();
    return needle_->in(text);
  }

 private:
  // Shared, so that a TextTest can be moved into its test while the Substring stays at its
  // address.
  std::shared_ptr<const Substring> needle_;
  MatchOp op_ = MatchOp::Contains;
  // Null for the plain comparisons; `holds` picks its route by this.
  std::shared_ptr<RE2> regex_;
};

}  // namespace

// One compiled condition. `holds` gives the final answer with negation applied. It is not const
// because the JSON test changes its parser and buffer as it reads.
struct RecordMatcher::Test {
  virtual ~Test() = default;
  virtual bool holds(const RecordView& r) = 0;
};

namespace {

class BytesTest : public RecordMatcher::Test {
 public:
  BytesTest(MatchField field, MatchOp op, TextTest text)
      : field_(field), negative_(is_negative(op)), text_(std::move(text)) {}

  bool holds(const RecordView& r) override {
    bool found = false;
    // A missing key or value counts as empty text, so "does not contain x" holds for a record
    // without a key. A record without headers finds nothing and passes the negative tests too.
    switch (field_) {
      case MatchField::Key: found = text_.holds(r.key.value_or(std::string_view())); break;
      case MatchField::Value: found = text_.holds(r.value.value_or(std::string_view())); break;
      case MatchField::HeaderName:
        for (const auto& h : r.headers)
          if ((found = text_.holds(h.first))) break;
        break;
      case MatchField::HeaderValue:
        for (const auto& h : r.headers)
          if ((found = text_.holds(h.second.value_or(std::string_view())))) break;
        break;
      // Not reached: `compile` gives JSON conditions to JsonFieldTest.
      case MatchField::JsonField: break;
    }
    // "Does not contain" on headers means no header contains it.
    return found != negative_;
  }

 private:
  MatchField field_;
  bool negative_;
  TextTest text_;
};

// One step of a JSON pointer: a member name, and the array index it also is, if any.
struct PointerStep {
  std::string name;
  // Set only for digits without a leading zero that fit an index; larger numbers name members
  // only, so they never wrap around to a small index.
  std::optional<size_t> index;
};

// Splits a pointer as `json_pointer_of` returns it, which is either empty or starts with '/'. For
// /items/0/a~1b the steps are items, 0 with index 0, and a/b. An empty part between slashes is a
// step with an empty name.
std::vector<PointerStep> steps_of(std::string_view pointer) {
  std::vector<PointerStep> steps;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the '/'
    size_t end = std::min(pointer.find('/'), pointer.size());
    PointerStep step;
    for (size_t i = 0; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end) {
        // After '~' a 1 means '/' and anything else is read as '~'. That is enough because
        // `json_pointer_of` lets through no escapes but ~0 and ~1.
        step.name += pointer[++i] == '1' ? '/' : '~';
        continue;
      }
      step.name += pointer[i];
    }
    const std::string& n = step.name;
    size_t index = 0;
    bool digits = !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
    if (digits && (n.size() == 1 || n[0] != '0') &&
        std::from_chars(n.data(), n.data() + n.size(), index).ec == std::errc())
      step.index = index;
    steps.push_back(std::move(step));
    // Leaves the pointer at the next '/' or empty, which is what the loop expects.
    pointer.remove_prefix(end);
  }
  return steps;
}

// The member or element `step` names inside `node` (the document or a value).
template <class Node>
simdjson::error_code child_of(Node& node, const PointerStep& step,
                              simdjson::ondemand::value& child) {
  simdjson::ondemand::json_type type;
  if (auto error = node.type().get(type)) return error;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object object;
    if (auto error = node.get_object().get(object)) return error;
    // The object has just been opened, so the forward search starts at its first member. If a name
    // occurs twice, the first one is taken.
    return object.find_field(step.name).get(child);
  }
  // The container decides how a step is read: 0 is a member name in an object and a position in an
  // array. A name without an index cannot enter an array and ends as a missing field below.
  if (type == simdjson::ondemand::json_type::array && step.index) {
    simdjson::ondemand::array array;
    if (auto error = node.get_array().get(array)) return error;
    return array.at(*step.index).get(child);
  }
  return simdjson::NO_SUCH_FIELD;
}

class JsonFieldTest : public RecordMatcher::Test {
 public:
  JsonFieldTest(const MatchCondition& c, const std::string& pointer, TextTest text,
                std::optional<double> number)
      : op_(c.op), steps_(steps_of(pointer)), text_(std::move(text)), number_(number) {}

  bool holds(const RecordView& r) override {
    // Without a value there is no field to compare, so even "not equals" fails here, unlike the
    // byte tests. The same goes for a value that does not parse and a path that leads nowhere.
    if (!r.value || r.value->empty()) return false;
    // The parser reads a little past the end of its input, so the value goes into a padded buffer.
    size_t size = r.value->size();
    // The buffer only grows, so after the largest record no more memory is needed. Bytes left from
    // a longer record do no harm, since the parser is given the current size.
    if (buffer_.size() < size + simdjson::SIMDJSON_PADDING)
      buffer_.resize(size + simdjson::SIMDJSON_PADDING);
    memcpy(buffer_.data(), r.value->data(), size);
    simdjson::padded_string_view input(buffer_.data(), size, buffer_.size());
    simdjson::ondemand::document doc;
    if (parser_.iterate(input).get(doc)) return false;
    // The path is walked here rather than by the parser's own pointer look-up, which reads an
    // index past 2^64 modulo 2^64.
    simdjson::ondemand::value field;
    // The first step stands apart because it starts from the document, which has a different type
    // from the values that later steps start from.
    if (steps_.empty() || child_of(doc, steps_[0], field)) return false;
    for (size_t i = 1; i < steps_.size(); ++i) {
      // A separate variable, because `child_of` still reads the parent while it fills in the
      // child.
      simdjson::ondemand::value next;
      if (child_of(field, steps_[i], next)) return false;
      field = next;
    }
    simdjson::ondemand::json_type type;
    if (field.type().get(type)) return false;

    if (op_ == MatchOp::GreaterThan || op_ == MatchOp::LessThan) {
      // `number_` is set here, since `compile` refuses these operators without a number. A JSON
      // string such as "12" is not a number and does not match.
      double value = 0;
      if (type != simdjson::ondemand::json_type::number || field.get_double().get(value))
        return false;
      return op_ == MatchOp::GreaterThan ? value > *number_ : value < *number_;
    }
    bool found = false;
    if (type == simdjson::ondemand::json_type::string) {
      std::string_view text;
      if (field.get_string().get(text)) return false;
      found = text_.holds(text);
    } else if (type == simdjson::ondemand::json_type::number && number_ &&
               (op_ == MatchOp::Equals || op_ == MatchOp::NotEquals)) {
      // Equality between numbers goes by value: a condition of 10 equals 10.0 and 1e1 in the
      // record, which a comparison of texts would miss.
      double value = 0;
      if (field.get_double().get(value)) return false;
      found = value == *number_;
    } else {
      // true, false, null, objects and arrays compare by their compact JSON text.
      std::string_view text;
      // Numbers come here too for contains and regular expressions, so 150 contains 5, and for
      // equals when the condition's text is not a number.
      if (simdjson::to_json_string(field).get(text)) return false;
      found = text_.holds(text);
    }
    return found != is_negative(op_);
  }

 private:
  MatchOp op_;
  std::vector<PointerStep> steps_;
  TextTest text_;
  std::optional<double> number_;
  simdjson::ondemand::parser parser_;
  std::vector<char> buffer_;
};

}  // namespace

// Turns either way of writing a path into a JSON pointer: user.id becomes /user/id and
// items[0].sku becomes /items/0/sku. A path that starts with '/' is taken as a pointer already and
// returned unchanged once its escapes are checked.
Result<std::string> json_pointer_of(const std::string& path) {
  const std::string example = " Write it like user.id, items[0].sku or /items/0/sku.";
  if (path.empty()) return bad_request("The JSON path is empty." + example);
  if (path[0] == '/') {
    for (size_t i = 0; i < path.size(); ++i)
      if (path[i] == '~' && (i + 1 == path.size() || (path[i + 1] != '0' && path[i + 1] != '1')))
        return bad_request("The JSON path '" + path + "' has a '~' that is not ~0 or ~1.");
    return path;
  }
  std::string pointer;
  std::string segment;
  bool segment_done = false;  // an index just closed: only '.', '[' or the end may follow
  // Adds the collected name to the pointer, or returns false if there is none. '~' and '/' are
  // escaped because they have a meaning in a pointer: the name a/b becomes /a~1b, which `steps_of`
  // turns back.
  auto close_segment = [&]() -> bool {
    if (segment.empty()) return false;
    pointer += '/';
    for (char ch : segment) {
      if (ch == '~')
        pointer += "~0";
      else if (ch == '/')
        pointer += "~1";
      else
        pointer += ch;
    }
    segment.clear();
    return true;
  };
  for (size_t i = 0; i < path.size(); ++i) {
    char ch = path[i];
    if (ch == '.') {
      // After an index the segment is empty for a good reason, so only a dot that does not follow
      // ']' needs a name before it.
      if (!segment_done && !close_segment())
        return bad_request("The JSON path '" + path + "' has an empty step." + example);
      segment_done = false;
      if (i + 1 == path.size())
        return bad_request("The JSON path '" + path + "' ends with a dot." + example);
    } else if (ch == '[') {
      // Refuses a path that starts with an index, such as [0], yet allows a[0][1], where the
      // second '[' follows a closed index.
      if (!segment_done && !close_segment())
        return bad_request("The JSON path '" + path + "' has an index with no name before it." +
                           example);
      // A missing ']' gives an empty index and so ends in the same error as [] or [x].
      size_t end = path.find(']', i);
      std::string index = end == std::string::npos ? "" : path.substr(i + 1, end - i - 1);
      if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos)
        return bad_request("The JSON path '" + path +
                           "' has an index that is not a number in [ ]." + example);
      // `steps_of` would read 01 as a member name only, so the index could never reach an array
      // element.
      if (index.size() > 1 && index[0] == '0')
        return bad_request("The JSON path '" + path + "' has an index with a leading zero." +
                           example);
      // The number itself is not used; converting it just shows whether it fits. The pointer gets
      // the digits as written.
      size_t number = 0;
      if (std::from_chars(index.data(), index.data() + index.size(), number).ec != std::errc())
        return bad_request("The JSON path '" + path + "' has an index too large for any array." +
                           example);
      pointer += '/' + index;
      i = end;
      segment_done = true;
    } else if (ch == ']') {
      return bad_request("The JSON path '" + path + "' has a ']' without '['." + example);
    } else {
      // Refuses a[0]b, where a name follows the index directly.
      if (segment_done)
        return bad_request("The JSON path '" + path + "' needs a dot after ']'." + example);
      segment += ch;
    }
  }
  if (!segment_done && !close_segment())
    return bad_request("The JSON path '" + path + "' has an empty step." + example);
  return pointer;
}

// Defined here, where Test is a complete type, because destroying the owned tests needs its
// destructor.
RecordMatcher::~RecordMatcher() = default;

// Stops at the first condition that is wrong and returns its error, counting from 1 as a user
// would. An empty list gives a matcher that accepts every record.
Result<std::unique_ptr<RecordMatcher>> RecordMatcher::compile(
    const std::vector<MatchCondition>& conditions) {
  std::unique_ptr<RecordMatcher> matcher(new RecordMatcher());
  std::vector<std::unique_ptr<Test>> json_tests;
  for (size_t i = 0; i < conditions.size(); ++i) {
    const MatchCondition& c = conditions[i];
    std::string where = "Condition " + std::to_string(i + 1);
    // An empty text would be contained in everything, so it is refused for every operator.
    if (c.text.empty())
      return bad_request(where + " is empty: enter the text, pattern or number to look for.");
    bool numeric = c.op == MatchOp::GreaterThan || c.op == MatchOp::LessThan;
    if (c.field != MatchField::JsonField) {
      if (numeric) return bad_request(where + ": greater and less than apply to JSON fields only.");
      auto text = TextTest::make(c, where);
      if (!text) return text.error();
      // Set once any condition looks at headers, and kept by later ones that do not.
      matcher->needs_headers_ |=
          c.field == MatchField::HeaderName || c.field == MatchField::HeaderValue;
      matcher->tests_.push_back(std::make_unique<BytesTest>(c.field, c.op, std::move(*text)));
      continue;
    }
    auto pointer = json_pointer_of(c.path);
    if (!pointer) {
      ErrorValues which;
      which.path = c.path;
      return coded(bad_request(where + ": " + pointer.error().message), "json_path_invalid", which);
    }
    // Parsed for every operator, because equals compares by value when both sides are numbers.
    // Only greater and less require it.
    std::optional<double> number = parse_number(c.text);
    if (numeric && !number)
      return bad_request(where + " compares with '" + c.text + "', which is not a number.");
    auto text = TextTest::make(c, where);
    if (!text) return text.error();
    json_tests.push_back(std::make_unique<JsonFieldTest>(c, *pointer, std::move(*text), number));
  }
  // Parsing JSON costs most, so it comes after the byte tests that may already reject a record.
  for (auto& t : json_tests) matcher->tests_.push_back(std::move(t));
  return matcher;
}

// Stops at the first test that fails, which is why the order set by `compile` matters for speed
// but not for the result.
bool RecordMatcher::matches(const RecordView& record) {
  for (auto& t : tests_)
    if (!t->holds(record)) return false;
  return true;
}

}  // namespace ravlin
