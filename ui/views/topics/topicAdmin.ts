// The checks the topic dialogs make before anything is sent: Kafka's own rules for a topic name,
// names Kafka would take for the same one, and config rows turned into a map.
import type { TextKey } from "../../i18n";

/** A warning as a translation key with its placeholders. */
export interface Problem {
  key: TextKey;
  params?: Record<string, string | number>;
}

export const MAX_TOPIC_NAME_LENGTH = 249;

/** The configs offered first when creating a topic. */
export const COMMON_TOPIC_CONFIGS = [
  "retention.ms",
  "cleanup.policy",
  "max.message.bytes",
  "min.insync.replicas",
] as const;

/** Why Kafka would refuse `name`, or null when it is a legal topic name. */
export function topicNameProblem(name: string): Problem | null {
  if (!name) return { key: "topics.nameEmpty" };
  if (name === "." || name === "..") return { key: "topics.nameDots" };
  if (name.length > MAX_TOPIC_NAME_LENGTH) {
    return { key: "topics.nameTooLong", params: { length: name.length } };
  }
  if (!/^[a-zA-Z0-9._-]+$/.test(name)) return { key: "topics.nameChars" };
  return null;
}

/** Existing topics that Kafka takes for the same name, since '.' and '_' share its metric names. */
export function collidingTopics(name: string, existing: readonly string[]): string[] {
  const metricName = (s: string) => s.replaceAll(".", "_");
  const wanted = metricName(name);
  return existing.filter((other) => other !== name && metricName(other) === wanted);
}

export interface ConfigRow {
  name: string;
  value: string;
}

/** The rows as a config map; rows left wholly empty are skipped. */
export function configMap(
  rows: readonly ConfigRow[],
): { configs: Record<string, string> } | { problem: Problem } {
  const configs: Record<string, string> = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (!name && !row.value) continue;
    if (!name || !row.value) return { problem: { key: "topics.configIncomplete" } };
    if (name in configs) return { problem: { key: "topics.configTwice", params: { name } } };
    configs[name] = row.value;
  }
  return { configs };
}
