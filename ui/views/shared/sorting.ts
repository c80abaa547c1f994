import type { GroupSummary } from "../../backend";

const known = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

/** Ascending numbers; anything that is not a number (unknown, offline) sorts after them. */
export function compareKnownNumbers(a: unknown, b: unknown): number {
  if (known(a) && known(b)) return a - b;
  return Number(known(b)) - Number(known(a));
}

// Descending, with the unknown still last.
function compareKnownDescending(a: unknown, b: unknown): number {
  if (known(a) && known(b)) return b - a;
  return Number(known(b)) - Number(known(a));
}

/** Messages a partition holds, for sorting: null when either offset is unknown. */
export function heldMessages(row: { earliest?: unknown; latest?: unknown }): number | null {
  const { earliest, latest } = row;
  if (typeof earliest !== "number" || typeof latest !== "number") return null;
  if (earliest < 0 || latest < earliest) return null;
  return latest - earliest;
}

export type GroupOrder = "name" | "lag" | "timeLag" | "state";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Largest first; ages ahead of the clock (negative) after the rest, unknown last. */
export function compareTimeLagDescending(a: unknown, b: unknown): number {
  if (finite(a) && finite(b)) return b - a;
  return Number(finite(b)) - Number(finite(a));
}

/**
 * Groups in the chosen order: by name; by total lag or by time lag, largest first, unknown lag
 * last; or by
 * state name, so groups in the same state sit together. Ties go by name.
 */
export function sortGroups(groups: readonly GroupSummary[], order: GroupOrder): GroupSummary[] {
  const byName = (a: GroupSummary, b: GroupSummary) => a.groupId.localeCompare(b.groupId);
  const compare: Record<GroupOrder, (a: GroupSummary, b: GroupSummary) => number> = {
    name: byName,
    lag: (a, b) => compareKnownDescending(a.totalLag, b.totalLag) || byName(a, b),
    timeLag: (a, b) => compareTimeLagDescending(a.timeLagMs, b.timeLagMs) || byName(a, b),
    state: (a, b) => (a.state ?? "").localeCompare(b.state ?? "") || byName(a, b),
  };
  return [...groups].sort(compare[order]);
}

export type SortDirection = "asc" | "desc";

/**
 * Rows ordered by a column's sort value: numbers as numbers with unknown ones last either way,
 * anything else as text. The sort is stable, so equal values keep the rows' own order.
 */
export function sortRows<Row>(
  rows: readonly Row[],
  valueOf: (row: Row) => unknown,
  direction: SortDirection,
): Row[] {
  const sign = direction === "asc" ? 1 : -1;
  const compare = (a: unknown, b: unknown) => {
    if (typeof a === "string" && typeof b === "string") return sign * a.localeCompare(b);
    if (known(a) && known(b)) return sign * (a - b);
    return compareKnownNumbers(a, b);
  };
  return rows
    .map((row) => ({ row, value: valueOf(row) }))
    .sort((a, b) => compare(a.value, b.value))
    .map(({ row }) => row);
}
