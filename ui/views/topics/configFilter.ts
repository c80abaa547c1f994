import type { TopicConfigEntry } from "../../backend";

/** Set on the topic or on the broker: anything but Kafka's built-in default. */
export function differsFromDefault(entry: Pick<TopicConfigEntry, "source">): boolean {
  return entry.source !== "default";
}

/** The rows to show: names containing the filter text, and only changed ones when asked. */
export function shownConfigs(
  entries: readonly TopicConfigEntry[],
  filter: string,
  onlyChanged: boolean,
): TopicConfigEntry[] {
  const q = filter.trim().toLowerCase();
  return entries.filter(
    (e) => (!q || e.name.includes(q)) && (!onlyChanged || differsFromDefault(e)),
  );
}
