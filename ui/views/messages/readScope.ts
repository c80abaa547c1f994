// Words for what a search reads beyond one topic's range: the partitions a key condition
// narrowed it to, and each topic's share of a read of several.
import type { KeyPartitions, ScanProgress } from "../../backend";
import { formatCount } from "../../format";
import { translate as t } from "../../i18n";

/** Which partitions a key search reads and why; empty when no key condition narrowed or widened. */
export function keyPartitionsText(key: KeyPartitions | undefined): string {
  if (!key) return "";
  if (!key.narrowed) {
    if (key.reason === "decoded") return t("keysearch.allDecoded");
    if (key.reason === "ignoresCase") return t("keysearch.allIgnoresCase");
    return t("keysearch.allAsked");
  }
  return (key.topics ?? [])
    .map((topic) => {
      const same = topic.javaPartition === topic.librdkafkaPartition;
      return t(same ? "keysearch.narrowedOne" : "keysearch.narrowedTwo", {
        topic: topic.topic,
        count: topic.partitionCount,
        java: topic.javaPartition,
        librdkafka: topic.librdkafkaPartition,
      });
    })
    .join(" ");
}

/** Each topic's records scanned of those planned, for a read of several topics. */
export function topicShares(
  topics: string[] | undefined,
  planned: number[] | undefined,
  progress: ScanProgress | null,
): string {
  if (!topics || topics.length < 2 || !planned) return "";
  const scanned = progress?.scannedByTopic ?? [];
  return topics
    .map((topic, i) => `${topic} ${formatCount(scanned[i] ?? 0)}/${formatCount(planned[i] ?? 0)}`)
    .join(" · ");
}
