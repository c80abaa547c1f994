// The chart's history as small sample series: when the end offsets passed the committed offset
// (the time behind), which moves are marked, and which partitions are drawn.
#include "lag_history.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

// One partition sampled every second: {committed, end} per sample.
std::deque<GroupSample> one_partition(const std::vector<PartitionSample>& offsets) {
  std::deque<GroupSample> out;
  for (size_t i = 0; i < offsets.size(); ++i) out.push_back({int64_t(i) * 1000, 1, {offsets[i]}});
  return out;
}

TEST(LagHistory, TimeBehindIsCountedFromWhenTheEndPassedTheCommittedOffset) {
  // Committed stays at 10; the end reaches 10 at 1 s and passes it half way to 2 s (10 -> 12:
  // offset 10 exists once the end is 11).
  auto h = lag_history(one_partition({{10, 8}, {10, 10}, {10, 12}, {10, 20}, {10, 30}}), 8);
  std::vector<std::optional<int64_t>> expected = {0, 0, 500, 1500, 2500};
  EXPECT_EQ(h.time_lag_ms, expected);
  EXPECT_EQ(h.lag, (std::vector<int64_t>{0, 0, 2, 10, 20}));
}

TEST(LagHistory, TimeBehindFollowsTheCommittedOffsetAndIsUnknownBeforeTheSamples) {
  // Lagging from the first sample: when offset 5 came is not known. Then the consumer moves to
  // 25, whose record came between 1 s (end 20) and 2 s (end 30): at 1.6 s.
  auto h = lag_history(one_partition({{5, 20}, {5, 20}, {5, 30}, {25, 40}, {40, 40}}), 8);
  EXPECT_FALSE(h.time_lag_ms[0]);
  EXPECT_FALSE(h.time_lag_ms[2]);
  EXPECT_EQ(h.time_lag_ms[3], 3000 - 1600);
  EXPECT_EQ(h.time_lag_ms[4], 0);
}

TEST(LagHistory, TheGroupsTimeBehindIsUnknownWhileALaggingPartitionsIs) {
  std::deque<GroupSample> samples = {{0, 1, {{0, 0}, {0, 5}}}, {1000, 1, {{0, 2}, {0, 5}}}};
  auto h = lag_history(samples, 8);
  EXPECT_FALSE(h.time_lag_ms[1]) << "partition 1 lags since before the samples";
  EXPECT_EQ(h.lag[1], 7);
}

TEST(LagHistory, MarksMovesBackNotedResetsAndMemberChanges) {
  auto samples = one_partition({{10, 50}, {20, 50}, {5, 50}, {30, 50}, {31, 50}, {32, 50}});
  samples[3].reset_noted = true;  // a forward reset made through the backend
  for (auto& s : samples) s.member_digest = 7;
  samples[4].member_digest = 8;
  samples[4].members = 2;
  samples[5].members = -1;  // not read this round: no change to tell
  samples[5].member_digest = 0;
  auto h = lag_history(samples, 8);
  ASSERT_EQ(h.marks.size(), 3u);
  EXPECT_EQ(h.marks[0].sample, 2u);
  EXPECT_EQ(h.marks[0].kind, HistoryMark::Kind::Reset);
  EXPECT_EQ(h.marks[1].sample, 3u);
  EXPECT_EQ(h.marks[1].kind, HistoryMark::Kind::Reset);
  EXPECT_EQ(h.marks[2].sample, 4u);
  EXPECT_EQ(h.marks[2].kind, HistoryMark::Kind::Members);
  EXPECT_EQ(h.marks[2].members, 2);
}

TEST(LagHistory, DrawsThePartitionsWithTheMostLagNowInTheirOwnOrder) {
  std::deque<GroupSample> samples = {{0, 1, {{0, 1}, {0, 9}, {0, 5}, {0, 0}}}};
  auto h = lag_history(samples, 2);
  ASSERT_EQ(h.partitions.size(), 2u);
  EXPECT_EQ(h.partitions[0].index, 1u);
  EXPECT_EQ(h.partitions[1].index, 2u);
  EXPECT_EQ(h.partitions_left_out, 2u);
  EXPECT_EQ(h.lag[0], 15) << "the total counts every partition";
}

}  // namespace
}  // namespace ravlin
