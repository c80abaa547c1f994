import { describe, expect, it } from "vitest";
import {
  compareKnownNumbers,
  heldMessages,
  sortGroups,
  sortRows,
  type GroupOrder,
} from "./sorting";

describe("compareKnownNumbers", () => {
  it("sorts numbers up and unknown values after them", () => {
    const values = [5, null, 0, -1, 12, undefined, 3];
    expect([...values].sort(compareKnownNumbers)).toEqual([0, 3, 5, 12, null, -1, undefined]);
  });
});

describe("heldMessages", () => {
  it.each([
    [{ earliest: 3, latest: 10 }, 7],
    [{ earliest: 0, latest: 0 }, 0],
    [{ earliest: -1, latest: 10 }, null],
    [{ earliest: 5, latest: 2 }, null],
    [{ earliest: 5 }, null],
  ])("%j holds %j", (row, held) => {
    expect(heldMessages(row)).toBe(held);
  });
});

describe("sortGroups", () => {
  const groups = [
    { groupId: "c", state: "Stable", totalLag: 5, timeLagMs: 0 },
    { groupId: "a", state: "Empty", totalLag: null },
    { groupId: "d", state: "Stable", totalLag: 500, timeLagMs: -4000 },
    { groupId: "b", state: "Dead", totalLag: 5, timeLagMs: 60000 },
  ];
  it.each<[GroupOrder, string[]]>([
    ["name", ["a", "b", "c", "d"]],
    ["lag", ["d", "b", "c", "a"]],
    // A time ahead of the clock is still a lag: after the known ones, before the unknown.
    ["timeLag", ["b", "c", "d", "a"]],
    ["state", ["b", "a", "c", "d"]],
  ])("by %s", (order, ids) => {
    expect(sortGroups(groups, order).map((g) => g.groupId)).toEqual(ids);
    expect(groups[0].groupId).toBe("c");
  });
});

describe("sortRows", () => {
  const rows = [
    { name: "b", lag: 5 },
    { name: "a", lag: null },
    { name: "c", lag: 0 },
    { name: "d", lag: 5 },
    { name: "e", lag: -1 },
  ];
  it.each([
    ["lag", "asc", ["c", "b", "d", "a", "e"]],
    ["lag", "desc", ["b", "d", "c", "a", "e"]],
    ["name", "asc", ["a", "b", "c", "d", "e"]],
    ["name", "desc", ["e", "d", "c", "b", "a"]],
  ] as const)("by %s %s, unknown lag last and ties in order", (key, direction, names) => {
    const sorted = sortRows(rows, (r) => r[key], direction);
    expect(sorted.map((r) => r.name)).toEqual(names);
  });
});
