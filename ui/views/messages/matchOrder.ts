// Matches of a search come partition by partition, as each is read; the table shows them in the
// order the read asked for, whatever order they arrived in.
import type { ReadPosition } from "./messageRequests";

export type MatchOrder = "oldestFirst" | "newestFirst";

interface Placed {
  timestamp: number;
  partition: number;
  offset: number;
}

/** "Latest" shows the newest first; every other start reads forward, oldest first. */
export function orderOf(position: ReadPosition): MatchOrder {
  return position === "latest" ? "newestFirst" : "oldestFirst";
}

function compareOldestFirst(a: Placed, b: Placed): number {
  return a.timestamp - b.timestamp || a.partition - b.partition || a.offset - b.offset;
}

/**
 * `rows` (already in order) with `found` merged in, as a new array. Equal places keep the order
 * they arrived in.
 */
export function mergeInOrder<T extends Placed>(rows: T[], found: T[], order: MatchOrder): T[] {
  const sign = order === "oldestFirst" ? 1 : -1;
  const before = (a: T, b: T) => sign * compareOldestFirst(a, b) < 0;
  const incoming = [...found].sort((a, b) => sign * compareOldestFirst(a, b));
  const merged: T[] = new Array(rows.length + incoming.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < rows.length && j < incoming.length)
    merged[k++] = before(incoming[j], rows[i]) ? incoming[j++] : rows[i++];
  while (i < rows.length) merged[k++] = rows[i++];
  while (j < incoming.length) merged[k++] = incoming[j++];
  return merged;
}
