import { describe, expect, it } from "vitest";
import type { MessageRecord } from "../../backend";
import type { QueryForm } from "./messageRequests";
import { pageBody, resumeFrom } from "./pagedRead";
import {
  addLive,
  freshCondition,
  isPlainRead,
  missingSearchInput,
  percentDone,
  scanRate,
  searchBody,
  type SearchOptions,
} from "./searchRequest";

const form = (over: Partial<QueryForm> = {}): QueryForm => ({
  topic: "orders",
  partition: "",
  position: "earliest",
  limit: 100,
  startTime: null,
  startOffset: null,
  ...over,
});
const options = (over: Partial<SearchOptions> = {}): SearchOptions => ({
  conditions: [],
  window: [null, null],
  maxMatches: 500,
  ...over,
});
const rec = (partition: number, offset: number, timestamp = offset): MessageRecord => ({
  partition,
  offset,
  timestamp,
  key: null,
  value: null,
});

describe("search request", () => {
  it.each([
    [
      "the first N of each partition",
      form({ limit: 20 }),
      { start: "earliest", perPartition: 20, maxMatches: 500 },
    ],
    [
      "the last N of each partition",
      form({ position: "latest", limit: 30 }),
      { start: "last", count: 30 },
    ],
    ["a time", form({ position: "timestamp", startTime: 5 }), { start: "timestamp", timestamp: 5 }],
    [
      "an offset in one partition",
      form({ position: "offset", startOffset: 7, partition: 2 }),
      { start: "offset", offset: 7, partition: 2 },
    ],
    ["the whole topic", form({ position: "whole" }), { start: "earliest", maxMatches: 500 }],
  ])("reads %s", (_what, f, expected) => {
    const body = searchBody(f, options());
    expect(body).toMatchObject(expected);
    // Only "the first N" bounds each partition; the others read on to the end or the cap.
    if (f.position !== "earliest") expect(body).not.toHaveProperty("perPartition");
  });

  it.each([
    ["nothing to test", options(), true],
    ["a condition", options({ conditions: [freshCondition()] }), false],
    ["a time window", options({ window: [null, 10] }), false],
  ])("tells a plain read from a search: %s", (_what, o, plain) => {
    expect(isPlainRead(o)).toBe(plain);
  });

  it("sends a JSON path only with a JSON field, trimmed", () => {
    const json = {
      ...freshCondition(),
      field: "json" as const,
      op: "gt" as const,
      text: "3",
      path: " user.id ",
    };
    const body = searchBody(form(), options({ conditions: [freshCondition(), json] }));
    expect(body.conditions).toEqual([
      { field: "value", op: "contains", text: "", caseSensitive: false },
      { field: "json", op: "gt", text: "3", caseSensitive: false, path: "user.id" },
    ]);
  });

  it.each([
    ["an empty text", options({ conditions: [freshCondition()] }), "search.conditionEmpty"],
    [
      "a JSON field without path",
      options({ conditions: [{ ...freshCondition(), field: "json", text: "1" }] }),
      "search.pathEmpty",
    ],
    ["a window that ends first", options({ window: [20, 10] }), "search.windowReversed"],
    [
      "nothing missing",
      options({ conditions: [{ ...freshCondition(), text: "x" }], window: [10, 20] }),
      null,
    ],
  ])("finds %s before sending", (_what, o, expected) => {
    expect(missingSearchInput(o)).toBe(expected);
  });

  it("reports progress as a share and a rate", () => {
    expect(percentDone({ scanned: 250, planned: 1000, bytes: 0, matches: 0, elapsedMs: 500 })).toBe(
      25,
    );
    expect(percentDone({ scanned: 0, planned: 0, bytes: 0, matches: 0, elapsedMs: 0 })).toBe(100);
    expect(scanRate({ scanned: 250, planned: 1000, bytes: 0, matches: 0, elapsedMs: 500 })).toBe(
      500,
    );
  });

  it("keeps live rows newest first and bounded", () => {
    expect(addLive([3, 2, 1], [4, 5], 4)).toEqual([5, 4, 3, 2]);
  });
});

describe("load more", () => {
  const shown = [rec(0, 5), rec(0, 9), rec(2, 40)];
  it.each([
    ["newer records after an earliest read", false, { "0": 10, "2": 41 }],
    ["older records after a latest read", true, { "0": 5, "2": 40 }],
  ])("resumes with %s", (_what, newestFirst, expected) => {
    expect(resumeFrom(shown, newestFirst)).toEqual(expected);
  });

  it.each([
    [
      "the last N",
      form({ position: "latest", limit: 2 }),
      { start: "last", count: 2, perPartition: 2 },
    ],
    [
      "the first N",
      form({ position: "earliest", limit: 2 }),
      { start: "earliest", perPartition: 2 },
    ],
    ["from a time", form({ position: "timestamp", startTime: 9 }), { start: "timestamp" }],
  ])("reads the next page of %s, capped, with previews", (_what, f, expected) => {
    const body = pageBody(f, shown, 300);
    expect(body).toMatchObject({ ...expected, conditions: [], maxMatches: 300, preview: true });
    expect(body.resume).toEqual(resumeFrom(shown, f.position === "latest"));
    if (f.position === "timestamp") expect(body).not.toHaveProperty("perPartition");
  });
});
