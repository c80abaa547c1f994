#pragma once
// The "offsets" member of an export request: the records the page shows, named per partition,
// so that the backend re-reads exactly those and the records' bytes never pass through the page.
#include <optional>

#include "kafka/search_ops.h"
#include "wire/wire_json.h"

namespace ravlin {

// At most this many offsets in one request: more than any table of the page holds.
inline constexpr size_t kMaxSelectedOffsets = 200000;

// {"0": [12, 13, 40], "3": [7]}: partition numbers to offsets. Absent or null: nullopt. Anything
// malformed, empty or too large is a BadRequest naming the problem.
Result<std::optional<OffsetSelection>> read_offset_selection(const Json& body);

}  // namespace ravlin
