// The trend maths as a table of sample series: each row a group's samples and what a user
// should be told about it.
#include "lag_trend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace ravlin {
namespace {

// Samples every `step_ms`, `count` of them, each partition's offsets as functions of the
// sample's time in seconds.
struct Series {
  int count = 13;
  int64_t step_ms = 5000;
  int members = 1;
  std::vector<std::function<PartitionSample(double)>> partitions;
};

std::deque<GroupSample> samples_of(const Series& s) {
  std::deque<GroupSample> out;
  for (int i = 0; i < s.count; ++i) {
    GroupSample g{i * s.step_ms, s.members, {}};
    for (const auto& p : s.partitions) g.partitions.push_back(p(double(i * s.step_ms) / 1000.0));
    out.push_back(g);
  }
  return out;
}

// A partition whose consumer starts `lag` behind and commits `consume` records a second while
// `produce` arrive; commits come every `commit_every` seconds, as auto-commit does.
std::function<PartitionSample(double)> moving(int64_t lag, double produce, double consume,
                                              double commit_every = 5) {
  return [=](double t) {
    int64_t end = 1000 + lag + int64_t(produce * t);
    double committed_at = std::floor(t / commit_every) * commit_every;
    int64_t committed = std::min<int64_t>(end, 1000 + int64_t(consume * committed_at));
    return PartitionSample{committed, end};
  };
}

struct Row {
  std::string name;
  Series series;
  TrendState state;
  std::optional<double> lag_rate;      // expected, within 10 %
  std::optional<int64_t> clear_in_ms;  // expected, within 10 %
};

TEST(LagTrend, StatesRatesAndTimeToClear) {
  const std::vector<Row> rows = {
      {"no lag", {.partitions = {moving(0, 10, 10, 0.001)}}, TrendState::CaughtUp, {}, {}},
      {"catching up: the slowest partition decides when it clears",
       {.partitions = {moving(12000, 50, 150), moving(1200, 0, 100)}},
       TrendState::CatchingUp,
       -120.0,
       // 12000 - 100 * 60 = 6000 left on the first, shrinking by 100/s: 60 s.
       60'000},
      {"one lagging partition that does not shrink leaves no time to clear",
       {.partitions = {moving(20000, 50, 250), moving(500, 100, 100)}},
       TrendState::CatchingUp,
       -200.0,
       {}},
      {"the producer is faster than the consumer",
       {.partitions = {moving(100, 200, 80)}},
       TrendState::FallingBehind,
       120.0,
       {}},
      {"consumed as fast as produced",
       {.partitions = {moving(400, 30, 30)}},
       TrendState::KeepingPace,
       0.0,
       {}},
      {"lag and no commit for half a minute",
       {.partitions = {moving(400, 30, 0)}},
       TrendState::Stalled,
       {},
       {}},
      {"lag and nobody consuming",
       {.members = 0, .partitions = {moving(400, 30, 0)}},
       TrendState::NoActiveMembers,
       {},
       {}},
      {"two samples are too few to tell",
       {.count = 2, .partitions = {moving(400, 30, 60)}},
       TrendState::Collecting,
       {},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GroupTrend t = assess_trend(samples_of(row.series));
    EXPECT_EQ(trend_state_name(t.state), std::string(trend_state_name(row.state)));
    if (row.lag_rate) {
      EXPECT_NEAR(t.lag_rate, *row.lag_rate, std::abs(*row.lag_rate) * 0.1 + 1);
    }
    if (row.clear_in_ms) {
      ASSERT_TRUE(t.clear_in_ms);
      EXPECT_NEAR(double(*t.clear_in_ms), double(*row.clear_in_ms), *row.clear_in_ms * 0.1);
    } else {
      EXPECT_FALSE(t.clear_in_ms);
    }
  }
}

TEST(LagTrend, AResetStartsTheMeasurementAgain) {
  // Consuming 100/s against 100/s produced, then the offsets are reset back to 0 at 40 s: the
  // rates are measured after the reset, not as a huge negative consume rate.
  std::deque<GroupSample> samples;
  for (int i = 0; i <= 12; ++i) {
    int64_t t = i * 5;
    int64_t end = 10000 + 100 * t;
    int64_t committed = t < 40 ? 9000 + 100 * t : 100 * (t - 40);
    samples.push_back({t * 1000, 1, {{committed, end}}});
  }
  GroupTrend t = assess_trend(samples);
  EXPECT_NEAR(t.partitions[0].consume_rate, 100, 1);
  EXPECT_NEAR(t.partitions[0].produce_rate, 100, 1);
  EXPECT_EQ(t.measured_ms, 20'000);
}

TEST(LagTrend, APartitionSeenLaterCountsFromItsFirstSample) {
  std::deque<GroupSample> samples;
  for (int i = 0; i <= 12; ++i) {
    GroupSample g{i * 5000, 1, {{1000 + 100 * i * 5, 5000 + 50 * i * 5}}};
    if (i >= 6) g.partitions.push_back({0, 10000});
    samples.push_back(g);
  }
  GroupTrend t = assess_trend(samples);
  ASSERT_EQ(t.partitions.size(), 2u);
  EXPECT_EQ(t.partitions[1].lag, 10000);
  EXPECT_EQ(t.measured_ms, 30'000);
  EXPECT_EQ(t.state, TrendState::CatchingUp);
  EXPECT_FALSE(t.clear_in_ms) << "the new partition's lag does not shrink";
}

}  // namespace
}  // namespace ravlin
