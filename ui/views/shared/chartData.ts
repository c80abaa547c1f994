import type { GroupTrend, TopicTrend } from "../../backend";
import { formatCount } from "../../format";
import { translate as t } from "../../i18n";
import { durationText } from "../consumers/timeLag";
import { rateText } from "../consumers/trendDisplay";

/** What a chart's values measure: it decides the axis label and how a value is written. */
export type ChartUnit = "records" | "duration" | "rate";

export interface ChartSeries {
  label: string;
  values: (number | null)[];
}

/** Values over time; `x` in seconds since the epoch, as the chart library counts time. */
export interface LineChart {
  kind: "line";
  x: number[];
  series: ChartSeries[];
  unit: ChartUnit;
  marks: { x: number; label: string }[];
}

/** One bar per category (a partition, a topic). */
export interface BarChart {
  kind: "bars";
  categories: string[];
  categoryTitle: string;
  series: ChartSeries[];
  unit: ChartUnit;
}

export type ChartSpec = LineChart | BarChart;

export function partitionLabel(topic: string, partition: number): string {
  return `${topic}-${partition}`;
}

/** A value as the pointer's readout shows it: exact, with its unit. */
export function valueText(unit: ChartUnit, value: number | null | undefined): string {
  if (value == null || !Number.isFinite(value)) return "-";
  if (unit === "duration") return durationText(value);
  if (unit === "rate") return t("chart.perSecond", { value: rateText(value) });
  return formatCount(value);
}

const compact = new Intl.NumberFormat("en", { notation: "compact", maximumFractionDigits: 1 });

/** A value on an axis: short ("1.2K", "3 min"), since the readout has the exact one. */
export function tickText(unit: ChartUnit, value: number): string {
  if (unit === "duration") return value === 0 ? "0" : durationText(value);
  return compact.format(value);
}

/** Axis labels with each one equal to the label before it left blank. */
export function distinctTicks(labels: readonly string[]): string[] {
  return labels.map((label, i) => (i > 0 && label === labels[i - 1] ? "" : label));
}

/** The axis title for a unit, in the user's language. */
export function unitTitle(unit: ChartUnit): string {
  if (unit === "duration") return t("chart.timeBehind");
  if (unit === "rate") return t("chart.recordsPerSecond");
  return t("chart.records");
}

const pad = (n: number) => String(n).padStart(2, "0");

/**
 * Labels for the time axis's ticks (seconds since the epoch): with seconds when the axis spans
 * under ten minutes, so that a short history does not show the same minute many times; a label
 * equal to the one before it is left blank.
 */
export function timeTicks(ticks: readonly number[], spanSeconds: number): string[] {
  const withSeconds = spanSeconds < 600;
  return distinctTicks(
    ticks.map((tick) => {
      const d = new Date(tick * 1000);
      return withSeconds
        ? `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
        : `${pad(d.getHours())}:${pad(d.getMinutes())}`;
    }),
  );
}

/**
 * A group's lag over the samples the backend kept: the total and each charted partition, in
 * records or time behind, with its resets and member changes marked.
 */
export function groupLagChart(trend: GroupTrend, measure: "records" | "time"): LineChart {
  const x = trend.history.map((p) => p.at / 1000);
  const total =
    measure === "records"
      ? trend.history.map((p) => p.lag)
      : trend.history.map((p) => p.timeLagMs ?? null);
  const partitions = trend.partitionHistory ?? [];
  const series: ChartSeries[] = [{ label: t("chart.total"), values: total }];
  // One partition's line would only repeat the total.
  if (partitions.length > 1) {
    for (const p of partitions) {
      series.push({
        label: partitionLabel(p.topic, p.partition),
        values: measure === "records" ? p.lag : p.timeLagMs,
      });
    }
  }
  const marks = (trend.marks ?? []).map((m) => ({
    x: m.at / 1000,
    label:
      m.kind === "reset"
        ? t("chart.markReset")
        : t("chart.markMembers", { count: m.members ?? "?" }),
  }));
  return { kind: "line", x, series, unit: measure === "records" ? "records" : "duration", marks };
}

/** A group's lag per partition now, topic by topic, partition by partition. */
export function partitionLagBars(
  offsets: readonly { topic: string; partition: number; lag: number }[],
): BarChart {
  const sorted = [...offsets].sort((a, b) =>
    a.topic === b.topic ? a.partition - b.partition : a.topic < b.topic ? -1 : 1,
  );
  return {
    kind: "bars",
    categories: sorted.map((o) => partitionLabel(o.topic, o.partition)),
    categoryTitle: t("chart.partition"),
    series: [{ label: t("chart.lag"), values: sorted.map((o) => Math.max(0, o.lag)) }],
    unit: "records",
  };
}

/** A topic's produce rate between each two samples. */
export function produceRateChart(trend: TopicTrend): LineChart {
  return {
    kind: "line",
    x: trend.history.map((p) => p.at / 1000),
    series: [{ label: t("chart.produced"), values: trend.history.map((p) => p.rate) }],
    unit: "rate",
    marks: [],
  };
}

/** The records each partition holds now: hot and empty partitions stand out. */
export function partitionRecordBars(
  partitions: readonly { partition: number; earliest: number; latest: number }[],
): BarChart {
  const sorted = [...partitions].sort((a, b) => a.partition - b.partition);
  return {
    kind: "bars",
    categories: sorted.map((p) => String(p.partition)),
    categoryTitle: t("chart.partition"),
    series: [
      {
        label: t("chart.records"),
        values: sorted.map((p) =>
          p.earliest >= 0 && p.latest >= p.earliest ? p.latest - p.earliest : null,
        ),
      },
    ],
    unit: "records",
  };
}

/** The topics holding the most records, most first; topics of unknown size are left out. */
export function topTopicBars(
  topics: readonly { name: string; messages?: number | null }[],
  count = 10,
): BarChart {
  const known = topics.filter(
    (topic): topic is { name: string; messages: number } =>
      typeof topic.messages === "number" && Number.isFinite(topic.messages),
  );
  const top = known.sort((a, b) => b.messages - a.messages).slice(0, count);
  return {
    kind: "bars",
    categories: top.map((topic) => topic.name),
    categoryTitle: t("chart.topic"),
    series: [{ label: t("chart.records"), values: top.map((topic) => topic.messages) }],
    unit: "records",
  };
}
