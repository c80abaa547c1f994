import { describe, expect, it } from "vitest";
import { nextSort, sortedRows, type RowSort, type WindowedColumn } from "./WindowedRow";

interface Found {
  partition: number;
  offset: number;
  key: string;
}
const columns: WindowedColumn<Found>[] = [
  { key: "partition", title: "Partition", width: 80, sortValue: (r) => r.partition },
  { key: "key", title: "Key", width: 100, sortValue: (r) => r.key },
  { key: "value", title: "Value", width: 100, grow: true },
];
// In the order the read put them: newest first.
const read: Found[] = [
  { partition: 1, offset: 9, key: "b" },
  { partition: 0, offset: 8, key: "a" },
  { partition: 1, offset: 7, key: "a" },
  { partition: 0, offset: 6, key: "c" },
];
const offsets = (rows: readonly Found[]) => rows.map((r) => r.offset);

describe("sortedRows", () => {
  it.each<{ sort: RowSort; offsets: number[] }>([
    { sort: null, offsets: [9, 8, 7, 6] },
    // Equal partitions keep the read's order, newest first, both ways.
    { sort: { key: "partition", direction: "asc" }, offsets: [8, 6, 9, 7] },
    { sort: { key: "partition", direction: "desc" }, offsets: [9, 7, 8, 6] },
    { sort: { key: "key", direction: "asc" }, offsets: [8, 7, 9, 6] },
    // A column that cannot sort leaves the read's order.
    { sort: { key: "value", direction: "asc" }, offsets: [9, 8, 7, 6] },
  ])("orders by $sort on top of the read's order", ({ sort, offsets: expected }) => {
    expect(offsets(sortedRows(read, columns, sort))).toEqual(expected);
  });

  it("steps a heading's clicks up, down and back to the read's order", () => {
    const up = nextSort(null, "key");
    const down = nextSort(up, "key");
    expect([up, down, nextSort(down, "key")]).toEqual([
      { key: "key", direction: "asc" },
      { key: "key", direction: "desc" },
      null,
    ]);
    expect(nextSort(down, "partition")).toEqual({ key: "partition", direction: "asc" });
  });
});
