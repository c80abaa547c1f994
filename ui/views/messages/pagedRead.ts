// "Load more" of the message table: reads through the streamed search endpoint from where the
// shown rows end, without reading them again.
import type { MessageRecord, SearchRequest } from "../../backend";
import type { QueryForm } from "./messageRequests";
import { startOf } from "./searchRequest";

/**
 * Per partition, where the shown rows end: after a "latest" read the oldest shown offset (the
 * next page goes further back), otherwise the offset after the newest one shown.
 */
export function resumeFrom(rows: MessageRecord[], newestFirst: boolean): Record<string, number> {
  const resume: Record<string, number> = {};
  for (const r of rows) {
    // Rows of a read of several topics name theirs: "orders:3".
    const key = r.topic === undefined ? String(r.partition) : `${r.topic}:${r.partition}`;
    const at = newestFirst ? r.offset : r.offset + 1;
    if (!(key in resume) || (newestFirst ? at < resume[key] : at > resume[key])) resume[key] = at;
  }
  return resume;
}

/**
 * The body of the next page of a plain read, after `rows`: the next `limit` of each partition
 * for the first or last N, otherwise on towards the end; at most `maxMatches` records.
 */
export function pageBody(
  form: QueryForm,
  rows: MessageRecord[],
  maxMatches: number,
  scope: { topics?: string[]; topicPattern?: string } = {},
): SearchRequest {
  const perPartition = form.position === "earliest" || form.position === "latest";
  const several = Boolean(scope.topics || scope.topicPattern);
  return {
    topic: form.topic,
    ...scope,
    partition: form.partition === "" || several ? null : form.partition,
    ...startOf(form),
    conditions: [],
    ...(perPartition ? { perPartition: form.limit ?? 100 } : {}),
    maxMatches,
    resume: resumeFrom(rows, form.position === "latest"),
    preview: true,
  };
}
