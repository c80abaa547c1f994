/** An offset as shown; the backend sends -1 for a partition whose offsets cannot be read (offline). */
export function offsetText(offset: unknown): string {
  return typeof offset === "number" && offset >= 0 ? String(offset) : "-";
}

/** Messages held by a partition: end offset minus earliest offset, as a plain integer. */
export function messageCount(earliest: unknown, latest: unknown): string {
  if (typeof earliest !== "number" || typeof latest !== "number") return "-";
  if (earliest < 0 || latest < 0) return "-";
  const count = latest - earliest;
  return Number.isFinite(count) && count >= 0 ? String(count) : "-";
}

/** Replica and ISR lists: broker ids joined by ", "; a missing list is "-". */
export function brokerListText(value: unknown): string {
  if (value === undefined || value === null) return "-";
  if (Array.isArray(value)) return value.join(", ");
  return String(value);
}

export const LIST_WIDTH_MIN = 180;
export const LIST_WIDTH_MAX = 560;
// Leaves the partitions table of the detail its full width at the default window size.
export const LIST_WIDTH_INITIAL = 240;
