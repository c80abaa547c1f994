#pragma once
// How fast records are written to a followed topic, from a series of samples of its partitions'
// end offsets: the produce rate between each two samples, and each partition's rate over the
// recent window. Plain arithmetic on what the sampler kept; no Kafka calls.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "lag_trend.h"

namespace ravlin {

// One look at a topic: the end offset of each partition by partition id (kUnknownOffset for a
// partition without a leader then, or added since).
struct TopicSample {
  int64_t at_ms = 0;  // milliseconds on a clock that only moves forward
  std::vector<int64_t> ends;
};

struct TopicTrend {
  // Records a second written between each sample and the one before it (the first sample has
  // none). An end offset that moved back (the topic made anew) counts as nothing written.
  std::vector<std::optional<double>> rate;
  std::vector<double> partition_rates;  // over the last `window_ms`, by partition id
  double produce_rate = 0;              // their sum
  int64_t measured_ms = 0;
};

TopicTrend assess_topic(const std::deque<TopicSample>& samples, int64_t window_ms);

struct TopicTrendAnswer {
  std::string topic;
  TopicTrend trend;
  std::vector<int64_t> at_ms;  // wall clock of each sample, milliseconds since the Unix epoch
  std::vector<int64_t> ends;   // the latest end offset of each partition, by partition id
  int64_t interval_ms = 0;
  std::optional<std::string> sample_error;
};

}  // namespace ravlin
