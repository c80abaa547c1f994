import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import { formatCount } from "../../format";
import { groupMetaText, topicSizeText } from "./listCounts";

beforeEach(() => preferences.setLang("en"));
afterEach(() => preferences.setLang("zh"));

describe("topicSizeText", () => {
  it.each([
    [{ topic: "t", partitions: 3, records: 1203 }, `3 partitions · ${formatCount(1203)} records`],
    [{ topic: "t", partitions: 1, records: 1 }, "1 partition · 1 record"],
    [{ topic: "t", partitions: 2, records: 0 }, "2 partitions · 0 records"],
    [
      { topic: "t", partitions: 6, records: null },
      "6 partitions · records unknown: a partition has no leader",
    ],
    [undefined, "counting…"],
  ])("%j reads %j", (size, text) => {
    expect(topicSizeText(size)).toBe(text);
  });
});

describe("groupMetaText", () => {
  it.each([
    [{ groupId: "g", state: "Empty", members: 0, totalLag: 62 }, "0 members · lag 62"],
    [{ groupId: "g", state: "Stable", members: 1, totalLag: 0 }, "1 member · lag 0"],
    [{ groupId: "g", state: "Stable", members: 2, totalLag: null }, "2 members · lag -"],
    [{ groupId: "g", state: "Dead" }, ""],
  ])("%j reads %j", (group, text) => {
    expect(groupMetaText(group)).toBe(text);
  });

  it("labels the numbers in Chinese too", () => {
    preferences.setLang("zh");
    expect(groupMetaText({ groupId: "g", state: "Empty", members: 0, totalLag: 62 })).toBe(
      "0 个成员 · 积压 62",
    );
  });
});
