// A topic's produce rate from samples of its end offsets.
#include "topic_trend.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

TEST(TopicTrend, RatesBetweenSamplesAndPerPartitionOverTheWindow) {
  // Two partitions every second; partition 1 has no leader at 2 s; the topic is made anew at 4 s.
  std::deque<TopicSample> samples = {
      {0, {0, 0}}, {1000, {10, 0}}, {2000, {20, kUnknownOffset}}, {3000, {30, 4}}, {4000, {2, 4}}};
  TopicTrend t = assess_topic(samples, 2000);
  ASSERT_EQ(t.rate.size(), 5u);
  EXPECT_FALSE(t.rate[0]);
  EXPECT_EQ(t.rate[1], 10.0);
  EXPECT_EQ(t.rate[2], 10.0) << "partition 1 unknown: only partition 0 counts";
  EXPECT_EQ(t.rate[3], 10.0);
  EXPECT_EQ(t.rate[4], 0.0) << "an end offset that moved back wrote nothing";
  EXPECT_EQ(t.measured_ms, 2000);
  EXPECT_EQ(t.partition_rates, (std::vector<double>{5.0, 0.0}));
  EXPECT_EQ(t.produce_rate, 5.0);
}

TEST(TopicTrend, OneSampleHasNoRate) {
  TopicTrend t = assess_topic({{0, {3}}}, 60000);
  EXPECT_FALSE(t.rate[0]);
  EXPECT_EQ(t.produce_rate, 0.0);
}

}  // namespace
}  // namespace ravlin
