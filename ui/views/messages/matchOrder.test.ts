import { describe, expect, it } from "vitest";
import { mergeInOrder, orderOf } from "./matchOrder";

const at = (timestamp: number, partition: number, offset: number) => ({
  timestamp,
  partition,
  offset,
});
const names = (rows: { timestamp: number; partition: number; offset: number }[]) =>
  rows.map((r) => `${r.timestamp}/${r.partition}/${r.offset}`);

describe("orderOf", () => {
  it.each([
    ["latest", "newestFirst"],
    ["earliest", "oldestFirst"],
    ["timestamp", "oldestFirst"],
    ["offset", "oldestFirst"],
  ] as const)("%s reads %s", (position, order) => expect(orderOf(position)).toBe(order));
});

describe("mergeInOrder", () => {
  // Partition 1 is read before partition 0, and partition 0 in two bursts: the table still
  // reads by time, then partition, then offset.
  const bursts = [
    [at(20, 1, 5), at(40, 1, 6)],
    [at(10, 0, 0), at(20, 0, 1)],
    [at(30, 0, 2), at(20, 0, 1)],
  ];
  const merged = (order: "oldestFirst" | "newestFirst") =>
    bursts.reduce((rows, found) => mergeInOrder(rows, found, order), [] as ReturnType<typeof at>[]);

  it("puts matches in (time, partition, offset) order however they arrive", () => {
    expect(names(merged("oldestFirst"))).toEqual([
      "10/0/0",
      "20/0/1",
      "20/0/1",
      "20/1/5",
      "30/0/2",
      "40/1/6",
    ]);
  });

  it("puts the newest first for a read of the latest records", () => {
    expect(names(merged("newestFirst"))).toEqual([
      "40/1/6",
      "30/0/2",
      "20/1/5",
      "20/0/1",
      "20/0/1",
      "10/0/0",
    ]);
  });

  it("leaves the rows it was given untouched", () => {
    const rows = [at(1, 0, 0)];
    mergeInOrder(rows, [at(0, 0, 1)], "oldestFirst");
    expect(rows).toEqual([at(1, 0, 0)]);
  });
});
