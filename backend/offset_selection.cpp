/*
 * Turns the "offsets" member of a request into sorted, duplicate-free offset lists per partition,
 * or refuses the whole request at the first bad entry. A request without the member succeeds with
 * no selection, which callers must tell apart from an error.
 */
#include "offset_selection.h"

#include <algorithm>
#include <cstdint>

namespace ravlin {
namespace {

std::optional<int32_t> partition_number(const std::string& name) {
  // Ten digits are enough for INT32_MAX and keep std::stoll from throwing; 2147483648 passes here
  // and is refused below.
  if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  int64_t number = std::stoll(name);
  if (number > INT32_MAX) return std::nullopt;
  return int32_t(number);
}

}  // namespace

Result<std::optional<OffsetSelection>> read_offset_selection(const Json& body) {
  auto member = body.find("offsets");
  if (member == body.end() || member->is_null()) return std::optional<OffsetSelection>();
  if (!member->is_object())
    return bad_request("Member 'offsets' must be an object of partition numbers and offset lists.");
  OffsetSelection selection;
  size_t total = 0;
  for (const auto& [name, list] : member->items()) {
    auto partition = partition_number(name);
    if (!partition) return bad_request("'" + name + "' in 'offsets' is not a partition number.");
    if (!list.is_array())
      return bad_request("The offsets of partition " + name + " must be a list of offsets.");
    auto& offsets = selection[*partition];
    for (const auto& offset : list) {
      // An integer too large for int64_t turns negative in the conversion and is refused too.
      if (!offset.is_number_integer() || offset.get<int64_t>() < 0)
        return bad_request("Partition " + name + " lists " + offset.dump() +
                           ", which is not an offset.");
      offsets.push_back(offset.get<int64_t>());
    }
    total += offsets.size();
    // Counted before duplicates are removed.
    if (total > kMaxSelectedOffsets)
      return bad_request("At most " + std::to_string(kMaxSelectedOffsets) +
                         " records can be exported by offset at once.");
    // The lookup above created the entry, so an empty list must be erased for the final emptiness
    // check to work.
    if (offsets.empty())
      selection.erase(*partition);
    else {
      // std::unique drops only adjacent repeats, so sorting comes first: 40, 12, 12 becomes 12,
      // 40.
      std::sort(offsets.begin(), offsets.end());
      offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    }
  }
  if (selection.empty())
    return bad_request("There are no rows to export: 'offsets' names no record.");
  return std::optional<OffsetSelection>(std::move(selection));
}

}  // namespace ravlin
