// Reads through the streamed search endpoint for the message table: "From offset" reads and
// "Load more", which go on from where the shown rows end without reading them again.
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
    const key = String(r.partition);
    const at = newestFirst ? r.offset : r.offset + 1;
    if (!(key in resume) || (newestFirst ? at < resume[key] : at > resume[key])) resume[key] = at;
  }
  return resume;
}

/** The body of a plain read of `limit` records per partition, continuing after `rows`. */
export function pageBody(form: QueryForm, rows: MessageRecord[]): SearchRequest {
  const limit = form.limit ?? 100;
  return {
    topic: form.topic,
    partition: form.partition === "" ? null : form.partition,
    ...startOf(form),
    conditions: [],
    perPartition: limit,
    maxMatches: 10000,
    resume: resumeFrom(rows, form.position === "latest"),
  };
}

/**
 * The page of records the table shows next: like a query, the `limit` that come first by
 * time (newest first after a "latest" read) of what each partition offered.
 */
export function cutPage(
  records: MessageRecord[],
  limit: number,
  newestFirst: boolean,
): MessageRecord[] {
  const order = (a: MessageRecord, b: MessageRecord) =>
    a.timestamp - b.timestamp || a.partition - b.partition || a.offset - b.offset;
  const sorted = [...records].sort(newestFirst ? (a, b) => order(b, a) : order);
  return sorted.slice(0, limit);
}
