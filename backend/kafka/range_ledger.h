#pragma once
// What one partition's read has been handed so far, so that the read can tell at its end whether
// the planned range was read whole.
//
// The consumer's fetch position for a partition is set where its range starts, and follows the
// records it parses from there on. The places where a wrong position could hide records are
// therefore the range's beginning and its end: a first record far past the start, or an
// end-of-partition signal (or a record past the end) after a run of offsets that gave nothing.
// Offsets that give no record are normal where a log was compacted or holds transaction
// markers (one offset each), so a jump of more than one offset there is not proof of a lost
// record, only a reason to look again: the ledger names such a jump as a `gap` to be read again.
// A jump of one offset is a marker's and is never named.
#include <cstdint>
#include <optional>

namespace ravlin {

struct OffsetSpan {
  int64_t from = 0;  // first offset of the span
  int64_t to = 0;    // first offset after it
  bool operator==(const OffsetSpan&) const = default;
};

class RangeLedger {
 public:
  RangeLedger(int64_t start, int64_t end) : next_(start), end_(end) {}

  // A record at `offset`: false when it lies behind what was already handed over (a record
  // repeated, or one from before the range), which the read must skip.
  bool take(int64_t offset);
  // The partition's end signal at `offset` (the log's end as the fetch saw it): false when it
  // lies behind what was already handed over, which says nothing about this range and must be
  // ignored. Otherwise the range has nothing more for now.
  bool end_of_partition(int64_t offset);

  // The first offset not accounted for.
  int64_t next() const { return next_; }
  // Offsets at the range's beginning that gave no record before the first one that came.
  const std::optional<OffsetSpan>& leading_gap() const { return leading_; }
  // Offsets up to the range's end that gave no record after the last one that came, including
  // those past a partition end signalled before the planned end.
  const std::optional<OffsetSpan>& trailing_gap() const { return trailing_; }
  bool needs_second_look() const { return leading_ || trailing_; }

 private:
  // Names the offsets from `next_` up to `to` (or the end) as a gap when they are two or more.
  void jump_to(int64_t to);

  int64_t next_;
  int64_t end_;
  bool seen_ = false;
  std::optional<OffsetSpan> leading_, trailing_;
};

}  // namespace ravlin
