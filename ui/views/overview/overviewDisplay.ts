import { formatCount } from "../../format";
import type { TextKey } from "../../i18n";

export type StatTone = "normal" | "warning" | "danger";

export interface StatCard {
  labelKey: TextKey;
  value: string;
  tone: StatTone;
}

type Stats = Record<string, unknown>;

/**
 * The overview's counts with the metrics answer laid over them: once metrics are loaded their
 * `messages` and `groups` win, even when absent there.
 */
export function shownStats(
  overviewStats: unknown,
  metrics: { messages?: unknown; groups?: unknown } | null,
): Stats {
  const stats: Stats =
    overviewStats && typeof overviewStats === "object" ? { ...(overviewStats as Stats) } : {};
  if (metrics) {
    stats.messages = metrics.messages;
    stats.groups = metrics.groups;
  }
  return stats;
}

const CARDS: { field: string; labelKey: TextKey; alarm?: StatTone }[] = [
  { field: "brokers", labelKey: "overview.statBrokers" },
  { field: "topics", labelKey: "overview.statTopics" },
  { field: "partitions", labelKey: "overview.statPartitions" },
  { field: "replicas", labelKey: "overview.statReplicas" },
  { field: "messages", labelKey: "overview.statMessages" },
  { field: "groups", labelKey: "overview.statGroups" },
  { field: "underReplicated", labelKey: "overview.statUnderReplicated", alarm: "warning" },
  { field: "offline", labelKey: "overview.statOffline", alarm: "danger" },
];

/** The eight stat cards in their order, with the warning or danger tone where a count is above 0. */
export function statCards(stats: Stats): StatCard[] {
  return CARDS.map(({ field, labelKey, alarm }) => {
    const value = stats[field];
    const raised = alarm !== undefined && typeof value === "number" && value > 0;
    return { labelKey, value: formatCount(value), tone: raised ? alarm : "normal" };
  });
}

/** Header chip values: "-" for an empty or absent id and a null or absent controller; 0 stays 0. */
export function chipValue(value: unknown): string {
  return value === null || value === undefined || value === "" ? "-" : String(value);
}

/** A broker's rack, "-" when null or empty. */
export function rackText(rack: unknown): string {
  return chipValue(rack);
}

/** Up to this many partitions, counting records is quick enough to do without being asked. */
export const AUTO_METRICS_PARTITIONS = 2000;

/** Whether the overview counts records and groups by itself: a known count under the limit. */
export function countsByItself(stats: unknown): boolean {
  const partitions = stats && typeof stats === "object" ? (stats as Stats).partitions : undefined;
  return typeof partitions === "number" && partitions < AUTO_METRICS_PARTITIONS;
}
