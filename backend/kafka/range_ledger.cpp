#include "range_ledger.h"

#include <algorithm>

namespace ravlin {

void RangeLedger::jump_to(int64_t to) {
  int64_t until = std::min(to, end_);
  if (until - next_ >= 2) {
    if (!seen_)
      leading_ = OffsetSpan{next_, until};
    else if (to >= end_)
      trailing_ = OffsetSpan{next_, until};
  }
  seen_ = true;
}

bool RangeLedger::take(int64_t offset) {
  if (offset < next_) return false;
  jump_to(offset);
  next_ = offset + 1;
  return true;
}

bool RangeLedger::end_of_partition(int64_t offset) {
  if (offset < next_) return false;
  if (offset < end_) {
    // The log ends before the end looked up when the read was planned: either it was cut
    // since, or the signal is not about this range's records. Everything left is looked at.
    if (!seen_ && next_ < end_)
      leading_ = OffsetSpan{next_, end_};
    else if (next_ < end_)
      trailing_ = OffsetSpan{next_, end_};
    seen_ = true;
    return true;
  }
  jump_to(offset);
  next_ = std::max(next_, end_);
  return true;
}

}  // namespace ravlin
