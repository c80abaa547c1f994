import type { GroupSummary, TopicSize } from "../../backend";
import { formatCount } from "../../format";
import { translate as t, type TextKey } from "../../i18n";

function counted(count: number, one: TextKey, many: TextKey): string {
  return t(count === 1 ? one : many, { count: formatCount(count) });
}

/** A topic's line in the list: "3 partitions · 1,203 records"; records unknown say why. */
export function topicSizeText(size: TopicSize | undefined): string {
  if (!size) return t("lists.counting");
  const partitions = counted(size.partitions, "lists.partition", "lists.partitions");
  if (typeof size.records !== "number") return `${partitions} · ${t("lists.recordsUnknown")}`;
  return `${partitions} · ${counted(size.records, "lists.record", "lists.records")}`;
}

/** A group's line in the list: "2 members · lag 62"; empty where the list lacks the numbers. */
export function groupMetaText(group: GroupSummary): string {
  if (typeof group.members !== "number") return "";
  const members = counted(group.members, "lists.member", "lists.members");
  return `${members} · ${t("lists.lag", { lag: formatCount(group.totalLag) })}`;
}
