#pragma once
// Conditions of a search, compiled once and then tested against millions of records.
//
// Text conditions run with a linear-time regular expression engine or a plain substring
// search; JSON fields are read with a fast parser that walks only as far as the path. A
// condition on a JSON field holds only when the value is JSON and the field exists.
//
// A matcher is used by one thread at a time (it reuses a parse buffer); compile one per scan.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kafka/records.h"
#include "result.h"

namespace ravlin {

// One record's bytes as the client library holds them; nothing is copied.
struct RecordView {
  std::optional<std::string_view> key;
  std::optional<std::string_view> value;
  // Filled only when the matcher needs_headers().
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> headers;
};

class RecordMatcher {
 public:
  // Refuses with a sentence naming the condition: an empty text, an invalid regular expression
  // (with the engine's reason), an invalid JSON path, a comparison with something not a number.
  static Result<std::unique_ptr<RecordMatcher>> compile(
      const std::vector<MatchCondition>& conditions);
  ~RecordMatcher();

  bool needs_headers() const { return needs_headers_; }
  bool matches(const RecordView& record);

  struct Test;

 private:
  RecordMatcher() = default;
  std::vector<std::unique_ptr<Test>> tests_;
  bool needs_headers_ = false;
};

// A dotted path ("user.id", "items[0].sku") or a JSON pointer ("/items/0/sku") as a JSON pointer.
Result<std::string> json_pointer_of(const std::string& path);

}  // namespace ravlin
