import { describe, expect, it } from "vitest";
import type { MessageRecord } from "../../backend";
import type { QueryForm } from "./messageRequests";
import { freshCondition, searchBody, type SearchOptions } from "./searchRequest";
import { pageBody } from "./pagedRead";
import { gapsOf, gapText, traceBody, traceOfRecord, freshTrace } from "./traceRequest";

const form = (over: Partial<QueryForm> = {}): QueryForm => ({
  topic: "orders",
  partition: 2,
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
const hit = (timestamp: number, topic = "orders"): MessageRecord => ({
  topic,
  partition: 0,
  offset: timestamp,
  timestamp,
  key: "order-4711",
  value: null,
});

describe("reading several topics", () => {
  it.each([
    ["one topic", options(), { topic: "orders", partition: 2 }],
    [
      "more topics, the form's first and no repeats",
      options({ moreTopics: ["payments", "orders", "payments"] }),
      { topics: ["orders", "payments"], partition: null },
    ],
    [
      "a pattern, which wins over a list",
      options({ moreTopics: ["payments"], topicPattern: " orders.* " }),
      { topicPattern: "orders.*", partition: null },
    ],
  ])("%s", (_what, o, expected) => {
    expect(searchBody(form(), o)).toMatchObject(expected);
  });

  it("sends a key's encoding only for a key given as bytes, and asks for all partitions", () => {
    const key = { ...freshCondition(), field: "key" as const, op: "equals" as const, text: "0aff" };
    const body = searchBody(
      form(),
      options({
        conditions: [
          { ...key, encoding: "hex" },
          { ...key, encoding: "text" },
          { ...freshCondition(), encoding: "hex", text: "x" },
        ],
        allPartitions: true,
      }),
    );
    expect(body.conditions.map((c) => c.encoding)).toEqual(["hex", undefined, undefined]);
    expect(body.allPartitions).toBe(true);
    expect(searchBody(form(), options()).allPartitions).toBeUndefined();
  });
});

describe("trace", () => {
  it("traces a record's key an hour either side of it, over the form's topics", () => {
    const trace = traceOfRecord(hit(10_000_000), { ...freshTrace(), jsonPath: " order.id " });
    expect(traceBody("orders", { moreTopics: ["payments"] }, trace, 200)).toEqual({
      topics: ["orders", "payments"],
      id: "order-4711",
      fromTime: 10_000_000 - 3_600_000,
      toTime: 10_000_000 + 3_600_000,
      byKey: true,
      byHeader: true,
      jsonPath: "order.id",
      maxMatches: 200,
    });
    expect(traceBody("orders", {}, { ...trace, minutes: 5, around: 1000 }, null)).toMatchObject({
      topics: ["orders"],
      fromTime: 0,
      toTime: 301_000,
    });
  });

  it("gives each hit the time since the hit before it", () => {
    const hits = [hit(1000), hit(1350, "payments"), hit(61_350, "shipments")];
    const gaps = gapsOf(hits);
    expect(hits.map((h) => gaps.get(h))).toEqual([null, 350, 60_000]);
  });

  it.each([
    [null, ""],
    [350, "+350 ms"],
    [12_500, "+12.5 s"],
    [200_000, "+3 min 20 s"],
    [7_500_000, "+2 h 5 min"],
    [-2000, "−2 s"],
  ])("writes a gap of %s ms as %s", (ms, text) => {
    expect(gapText(ms)).toBe(text);
  });
});

describe("load more of several topics", () => {
  it("goes on per topic and partition", () => {
    const rows = [hit(5, "orders"), hit(9, "payments"), hit(7, "orders")];
    const body = pageBody(form({ partition: "" }), rows, 100, { topics: ["orders", "payments"] });
    expect(body).toMatchObject({
      topics: ["orders", "payments"],
      partition: null,
      resume: { "orders:0": 8, "payments:0": 10 },
    });
  });
});
