import { describe, expect, it } from "vitest";
import { chipValue, countsByItself, rackText, shownStats, statCards } from "./overviewDisplay";
import { formatCount } from "../../format";

const full = {
  brokers: 3,
  topics: 12,
  partitions: 40,
  replicas: 120,
  messages: 1234567,
  groups: 4,
  underReplicated: 0,
  offline: 0,
};

describe("shownStats", () => {
  it.each([
    ["no overview", undefined, null, {}],
    ["overview only", { topics: 2, messages: 9 }, null, { topics: 2, messages: 9 }],
    [
      "metrics replace messages and groups",
      { messages: 9, groups: 1 },
      { messages: 50, groups: 3 },
      { messages: 50, groups: 3 },
    ],
    [
      "metrics lacking a figure drop the overview one",
      { messages: 9, groups: 1 },
      { messages: 50 },
      { messages: 50, groups: undefined },
    ],
  ])("%s", (_name, stats, metrics, shown) => {
    expect(shownStats(stats, metrics)).toEqual(shown);
  });
});

describe("statCards", () => {
  it("lists the eight cards in order with grouped values", () => {
    const cards = statCards(full);
    expect(cards.map((c) => c.labelKey)).toEqual([
      "overview.statBrokers",
      "overview.statTopics",
      "overview.statPartitions",
      "overview.statReplicas",
      "overview.statMessages",
      "overview.statGroups",
      "overview.statUnderReplicated",
      "overview.statOffline",
    ]);
    expect(cards[4].value).toBe(formatCount(1234567));
    expect(cards.every((c) => c.tone === "normal")).toBe(true);
  });

  it.each([
    [{ underReplicated: 1, offline: 0 }, "warning", "normal"],
    [{ underReplicated: 0, offline: 2 }, "normal", "danger"],
    [{ underReplicated: "3", offline: null }, "normal", "normal"],
  ])("%j gives tones %s / %s", (stats, under, offline) => {
    const cards = statCards({ ...full, ...stats });
    expect([cards[6].tone, cards[7].tone]).toEqual([under, offline]);
  });

  it('shows "-" for missing and non-numeric counts', () => {
    expect(statCards({ brokers: "3" }).map((c) => c.value)).toEqual(Array(8).fill("-"));
  });
});

describe("chipValue and rackText", () => {
  it.each([
    [0, "0"],
    [1, "1"],
    ["abc", "abc"],
    ["", "-"],
    [null, "-"],
    [undefined, "-"],
  ])("%j shows %j", (value, shown) => {
    expect(chipValue(value)).toBe(shown);
    expect(rackText(value)).toBe(shown);
  });
});

describe("countsByItself", () => {
  it.each([
    [{ partitions: 0 }, true],
    [{ partitions: 1999 }, true],
    [{ partitions: 2000 }, false],
    [{ partitions: 120000 }, false],
    [{}, false],
    [null, false],
    [{ partitions: "12" }, false],
  ])("%j: %s", (stats, expected) => {
    expect(countsByItself(stats)).toBe(expected);
  });
});
