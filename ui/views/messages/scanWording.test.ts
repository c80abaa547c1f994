import { beforeEach, describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import type { QueryForm } from "./messageRequests";
import { rangeText, readPartitions, scanStatusText } from "./scanWording";

const form = (over: Partial<QueryForm> = {}): QueryForm => ({
  topic: "orders",
  partition: "",
  position: "latest",
  limit: 100,
  startTime: null,
  startOffset: null,
  ...over,
});
const progress = (scanned: number, planned: number, matches: number) => ({
  scanned,
  planned,
  matches,
  bytes: 2_500_000,
  elapsedMs: 1000,
});

beforeEach(() => preferences.setLang("en"));

describe("the range a read names", () => {
  const at = new Date(2026, 0, 2, 3, 4, 5).getTime();
  it.each([
    ["latest N of 3 partitions", form(), [0, 1, 2], "the last 100 of each of 3 partitions"],
    [
      "latest N of the one chosen",
      form({ partition: 2 }),
      [0, 1, 2],
      "the last 100 of partition 2",
    ],
    ["latest N, partitions unknown", form(), [], "the last 100 of each partition"],
    [
      "first N",
      form({ position: "earliest", limit: 5 }),
      [0, 1],
      "the first 5 of each of 2 partitions",
    ],
    [
      "a time",
      form({ position: "timestamp", startTime: at }),
      [0, 1, 2],
      "3 partitions from 2026-01-02 03:04:05.000 to the end",
    ],
    [
      "an offset in one partition",
      form({ position: "offset", startOffset: 42, partition: 1 }),
      [0, 1],
      "partition 1 from offset 42 to the end",
    ],
    ["the whole topic", form({ position: "whole" }), [0, 1, 2], "the whole topic (3 partitions)"],
    ["a topic of one partition, whole", form({ position: "whole" }), [0], "all of partition 0"],
  ])("%s", (_what, f, all, expected) => {
    expect(rangeText(f, readPartitions(f, all))).toBe(expected);
  });

  it("reads in Chinese with the same numbers", () => {
    preferences.setLang("zh");
    expect(rangeText(form(), [0, 1, 2])).toBe("3 个分区各自最新的 100 条");
    expect(rangeText(form({ position: "whole" }), [0, 1, 2])).toBe("整个主题（3 个分区）");
  });
});

describe("the status line", () => {
  const range = "the last 100 of each of 3 partitions";
  it.each([
    [
      "a search running",
      progress(120, 300, 7),
      "",
      false,
      "Scanning the last 100 of each of 3 partitions · 120 of 300 records · 2.5 MB · 7 matches · 120/s",
    ],
    [
      "a search that read its range",
      progress(300, 300, 60),
      "end",
      false,
      "Scanned the last 100 of each of 3 partitions: 300 records, 60 matches.",
    ],
    [
      "a plain read that read its range",
      progress(300, 300, 300),
      "end",
      true,
      "Read the last 100 of each of 3 partitions: 300 records.",
    ],
    [
      "a search stopped at the cap, part of the range unread",
      progress(900, 5000, 500),
      "matchCap",
      false,
      "Stopped after 500 matches, the cap set in “At most”, having scanned 900 of 5,000 records of the last 100 of each of 3 partitions.",
    ],
    [
      "a plain read stopped at the cap",
      progress(500, 5000, 500),
      "matchCap",
      true,
      "Stopped after 500 records, the cap set in “At most”, having read 500 of 5,000 records of the last 100 of each of 3 partitions.",
    ],
    [
      "the cap reached with the range's last record: nothing left unread",
      progress(300, 300, 300),
      "matchCap",
      true,
      "Read the last 100 of each of 3 partitions: 300 records.",
    ],
    [
      "stopped by the user",
      progress(40, 300, 2),
      "stopped",
      false,
      "Stopped after 40 of 300 records of the last 100 of each of 3 partitions; the 2 found are kept.",
    ],
    [
      "an answer cut short",
      progress(40, 300, 2),
      "cut",
      false,
      "Ended early: the connection to the backend closed before the scan said it was done.",
    ],
    ["a reason the page does not know", progress(1, 1, 1), "tooSlow", false, "tooSlow"],
  ])("%s", (_what, p, outcome, plain, expected) => {
    expect(scanStatusText(p, outcome, range, plain)).toBe(expected);
  });

  it("never says the whole range was read when only the last N were", () => {
    const text = scanStatusText(progress(300, 300, 60), "end", range, false);
    expect(text).not.toMatch(/whole/);
    expect(text).toContain("last 100");
  });
});
