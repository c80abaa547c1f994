// Which runs of offsets a read looks at again: only jumps at a range's beginning or end, never a
// transaction marker's single offset, and never a signal from behind what was read.
#include "kafka/range_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlin {
namespace {

// A record at the offset, or "eof@<offset>" for the partition's end signal.
struct Step {
  bool eof;
  // For an end signal this is the log's end, one past its last record, so eof(3) right after at(2)
  // leaves no offset unaccounted for.
  int64_t offset;
};
Step at(int64_t offset) { return {false, offset}; }
Step eof(int64_t offset) { return {true, offset}; }

struct LedgerCase {
  std::string name;
  // `end` is exclusive: a range from 0 to 4 is read whole once offset 3 is taken.
  int64_t start, end;
  std::vector<Step> steps;
  // One answer per step, in step order; false marks a step the ledger must ignore without moving
  // its position.
  std::vector<bool> accepted;
  std::optional<OffsetSpan> leading, trailing;
};

// A gap needs two offsets or more and is clipped to the planned end. From 10 to 15, at(11) skips
// one offset and eof(15) after at(13) skips only 14, so neither is named; from 0 to 10, at(12)
// after at(1) names 2 up to 10, not 12. With no record at all, the whole run counts as leading,
// never trailing.
TEST(RangeLedger, NamesTheRunsThatGaveNothingAtEitherEnd) {
  const std::vector<LedgerCase> cases = {
      {"every offset in turn",
       0,
       4,
       {at(0), at(1), at(2), at(3)},
       {true, true, true, true},
       {},
       {}},
      {"the end signal right after the last record",
       0,
       3,
       {at(0), at(1), at(2), eof(3)},
       {true, true, true, true},
       {},
       {}},
      {"a transaction marker at the start and at the end",
       10,
       15,
       {at(11), at(12), at(13), eof(15)},
       {true, true, true, true},
       {},
       {}},
      {"markers in the middle are never looked at",
       0,
       10,
       {at(0), at(5), at(9)},
       {true, true, true},
       {},
       {}},
      {"the first record far past the start",
       0,
       2000,
       {at(1998), at(1999)},
       {true, true},
       OffsetSpan{0, 1998},
       {}},
      {"the end signal before any record", 0, 2000, {eof(2000)}, {true}, OffsetSpan{0, 2000}, {}},
      {"a record past the end after a run that gave nothing",
       0,
       10,
       {at(0), at(1), at(12)},
       {true, true, true},
       {},
       OffsetSpan{2, 10}},
      {"the end signal after a run that gave nothing",
       0,
       10,
       {at(0), eof(10)},
       {true, true},
       {},
       OffsetSpan{1, 10}},
      {"the log ends before the planned end",
       0,
       10,
       {at(0), at(1), eof(2)},
       {true, true, true},
       {},
       OffsetSpan{2, 10}},
      {"a signal from behind what was read is ignored",
       0,
       10,
       {at(0), at(1), eof(1), at(2)},
       {true, true, false, true},
       {},
       {}},
      {"a repeated record and one from before the range are skipped",
       5,
       10,
       {at(4), at(5), at(5), at(6)},
       {false, true, false, true},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own ledger, because every answer depends on the steps before it: eof(1)
    // is refused only since offset 1 was already taken.
    RangeLedger ledger(c.start, c.end);
    std::vector<bool> accepted;
    for (const auto& step : c.steps)
      accepted.push_back(step.eof ? ledger.end_of_partition(step.offset)
                                  : ledger.take(step.offset));
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(ledger.leading_gap(), c.leading);
    EXPECT_EQ(ledger.trailing_gap(), c.trailing);
    // Either gap alone must be enough to ask for another read.
    EXPECT_EQ(ledger.needs_second_look(), c.leading.has_value() || c.trailing.has_value());
  }
}

}  // namespace
}  // namespace ravlin
