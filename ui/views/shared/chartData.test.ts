import { afterEach, describe, expect, it } from "vitest";
import type { GroupTrend, TopicTrend } from "../../backend";
import { preferences } from "../../preferences";
import {
  groupLagChart,
  partitionLagBars,
  partitionRecordBars,
  produceRateChart,
  distinctTicks,
  timeTicks,
  topTopicBars,
  valueText,
} from "./chartData";

afterEach(() => preferences.setLang("zh"));

// Local midnight plus h:m:s, in seconds since the epoch, as the chart's time axis counts.
const at = (h: number, m: number, s: number) => new Date(2026, 0, 5, h, m, s).getTime() / 1000;

describe("timeTicks", () => {
  it("shows seconds on a short axis, so ticks a few seconds apart differ", () => {
    expect(timeTicks([at(9, 5, 0), at(9, 5, 10), at(9, 5, 20)], 30)).toEqual([
      "09:05:00",
      "09:05:10",
      "09:05:20",
    ]);
  });
  it("shows minutes on a long axis and leaves a label equal to the one before blank", () => {
    expect(timeTicks([at(9, 5, 0), at(9, 5, 30), at(9, 6, 0)], 3600)).toEqual([
      "09:05",
      "",
      "09:06",
    ]);
  });
});

describe("distinctTicks", () => {
  it("leaves a value label equal to the one before blank, as a short time axis rounds to", () => {
    expect(distinctTicks(["0 s", "0 s", "1 s", "1 s", "2 s"])).toEqual([
      "0 s",
      "",
      "1 s",
      "",
      "2 s",
    ]);
  });
});

const trend = (over: Partial<GroupTrend>): GroupTrend => ({
  group: "g",
  state: "catchingUp",
  lag: 0,
  consumeRate: 0,
  produceRate: 0,
  lagRate: 0,
  clearInMs: null,
  measuredMs: 0,
  intervalMs: 5000,
  partitions: [],
  history: [],
  ...over,
});

describe("groupLagChart", () => {
  const history = [
    { at: 1_000_000, lag: 10, timeLagMs: null },
    { at: 1_005_000, lag: 30, timeLagMs: 4000 },
  ];
  const partitionHistory = [
    { topic: "orders", partition: 0, lag: [10, 20], timeLagMs: [null, 4000] },
    { topic: "orders", partition: 1, lag: [null, 10], timeLagMs: [null, 1500] },
  ];

  it("draws the total and each partition, in records or in time, on seconds", () => {
    const records = groupLagChart(trend({ history, partitionHistory }), "records");
    expect(records.x).toEqual([1000, 1005]);
    expect(records.unit).toBe("records");
    expect(records.series.map((s) => [s.label, s.values])).toEqual([
      ["合计", [10, 30]],
      ["orders-0", [10, 20]],
      ["orders-1", [null, 10]],
    ]);
    const time = groupLagChart(trend({ history, partitionHistory }), "time");
    expect(time.unit).toBe("duration");
    expect(time.series.map((s) => s.values)).toEqual([
      [null, 4000],
      [null, 4000],
      [null, 1500],
    ]);
  });

  it("draws no partition line that would only repeat the total", () => {
    const one = groupLagChart(
      trend({ history, partitionHistory: partitionHistory.slice(0, 1) }),
      "records",
    );
    expect(one.series).toHaveLength(1);
  });

  it("marks resets and member changes in the user's language", () => {
    const marks = [
      { at: 1_005_000, kind: "reset" as const },
      { at: 1_005_000, kind: "members" as const, members: 3 },
    ];
    preferences.setLang("en");
    expect(groupLagChart(trend({ history, marks }), "records").marks).toEqual([
      { x: 1005, label: "offsets reset" },
      { x: 1005, label: "members: 3" },
    ]);
    preferences.setLang("zh");
    expect(groupLagChart(trend({ history, marks }), "records").marks[1].label).toBe("成员：3");
  });
});

describe("bars", () => {
  it("orders a group's partitions by topic and partition, and draws no negative lag", () => {
    const bars = partitionLagBars([
      { topic: "b", partition: 0, lag: 5 },
      { topic: "a", partition: 10, lag: 7 },
      { topic: "a", partition: 2, lag: -1 },
    ]);
    expect(bars.categories).toEqual(["a-2", "a-10", "b-0"]);
    expect(bars.series[0].values).toEqual([0, 7, 5]);
  });

  it("counts a partition's records from its offsets, unknown when they are not", () => {
    const bars = partitionRecordBars([
      { partition: 1, earliest: -1, latest: -1 },
      { partition: 0, earliest: 100, latest: 250 },
    ]);
    expect(bars.categories).toEqual(["0", "1"]);
    expect(bars.series[0].values).toEqual([150, null]);
  });

  it("keeps the topics with the most records, most first, leaving out unknown sizes", () => {
    const topics = Array.from({ length: 12 }, (_, i) => ({ name: `t${i}`, messages: i * 10 }));
    const bars = topTopicBars([...topics, { name: "unknown", messages: null }]);
    expect(bars.categories).toEqual(["t11", "t10", "t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2"]);
    expect(bars.series[0].values[0]).toBe(110);
  });
});

describe("produceRateChart", () => {
  it("draws the rate between samples, none before the second", () => {
    const topic: TopicTrend = {
      topic: "t",
      produceRate: 2,
      measuredMs: 5000,
      intervalMs: 5000,
      history: [
        { at: 2_000_000, rate: null },
        { at: 2_005_000, rate: 2 },
      ],
      partitions: [],
    };
    const chart = produceRateChart(topic);
    expect(chart.x).toEqual([2000, 2005]);
    expect(chart.series[0].values).toEqual([null, 2]);
    expect(chart.unit).toBe("rate");
  });
});

describe("valueText", () => {
  it.each([
    ["records", 12345, "12,345", "12,345"],
    ["duration", 252_000, "4\u00a0min 12\u00a0s", "4\u00a0分钟 12\u00a0秒"],
    ["rate", 1.25, "1.3/s", "1.3 条/秒"],
    ["records", null, "-", "-"],
  ] as const)("%s %j is %j / %j", (unit, value, english, chinese) => {
    preferences.setLang("en");
    expect(valueText(unit, value)).toBe(english);
    preferences.setLang("zh");
    expect(valueText(unit, value)).toBe(chinese);
  });
});
