#pragma once
// A followed group's lag over the samples kept, for a chart: records and time behind, summed
// and per partition, and the moments its offsets were reset or its members changed.
// Plain arithmetic on what the sampler kept; no Kafka calls.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lag_trend.h"

namespace ravlin {

struct HistoryMark {
  enum class Kind { Reset, Members };
  size_t sample = 0;  // the first sample that shows the change
  Kind kind = Kind::Reset;
  int members = -1;  // a member change: how many members there are after it
};

struct LagHistory {
  // Per sample, oldest first: the summed lag, and the worst partition's time behind. The time
  // behind is estimated from when the end offsets crossed the committed offset, so it is known
  // only once the sampling saw that crossing; none before.
  std::vector<int64_t> lag;
  std::vector<std::optional<int64_t>> time_lag_ms;
  struct Partition {
    size_t index = 0;  // in the sampler's partition list
    std::vector<std::optional<int64_t>> lag;
    std::vector<std::optional<int64_t>> time_lag_ms;
  };
  std::vector<Partition> partitions;  // the `max_partitions` with the most lag now
  size_t partitions_left_out = 0;
  std::vector<HistoryMark> marks;
};

inline const char* mark_kind_name(HistoryMark::Kind kind) {
  return kind == HistoryMark::Kind::Members ? "members" : "reset";
}

// A reset is a committed offset that moved back, or one made through this backend; a forward
// reset made by another tool looks like consumption and is not marked.
LagHistory lag_history(const std::deque<GroupSample>& samples, size_t max_partitions);

// What the page is told of a followed group: its trend now and its lag over the samples kept.
struct GroupTrendAnswer {
  std::string group;
  GroupTrend trend;
  std::vector<std::pair<std::string, int32_t>> partitions;  // the order of trend.partitions
  struct Point {
    int64_t at_ms = 0;  // wall clock, milliseconds since the Unix epoch
    int64_t lag = 0;    // summed over the partitions known in that sample
    int members = -1;
  };
  std::vector<Point> history;  // oldest first
  LagHistory lag_history;      // the same samples, for a chart
  int64_t interval_ms = 0;
  std::optional<std::string> sample_error;  // why the last sampling round failed, if it did
};

}  // namespace ravlin
