import { describe, expect, it } from "vitest";
import {
  applyPreviewBody,
  freshResetForm,
  missingResetInput,
  partitionKey,
  resetRequestBody,
  type ResetForm,
} from "./resetRequest";

describe("partitionKey", () => {
  it.each([
    ["orders", 0, "orders-0"],
    ["a-b", 3, "a-b-3"],
    ["x-", 12, "x--12"],
    ["payments.v2-retry", 7, "payments.v2-retry-7"],
  ])("%j partition %i is %j", (topic, partition, key) => {
    expect(partitionKey(topic, partition)).toBe(key);
  });
});

describe("reset form", () => {
  const form = (over: Partial<ResetForm>): ResetForm => ({ ...freshResetForm(), ...over });

  it.each([
    ["earliest needs nothing", form({}), null],
    [
      "latest ignores stale fields",
      form({ strategy: "latest", partitions: { "a-0": null } }),
      null,
    ],
    ["timestamp without a time", form({ strategy: "timestamp" }), "messages.timestampPlaceholder"],
    ["timestamp with a time", form({ strategy: "timestamp", timestamp: 1 }), null],
    ["offset with no fields", form({ strategy: "offset" }), "consumers.resetOffsetHint"],
    [
      "offset with emptied fields only",
      form({ strategy: "offset", partitions: { "a-0": null } }),
      "consumers.resetOffsetHint",
    ],
    ["offset with a target of 0", form({ strategy: "offset", partitions: { "a-0": 0 } }), null],
    ["shift without an amount", form({ strategy: "shift" }), "consumers.shiftMissing"],
    ["shift by 0", form({ strategy: "shift", shift: 0 }), "consumers.shiftMissing"],
    ["shift back", form({ strategy: "shift", shift: -3 }), null],
  ])("%s", (_name, f, warning) => {
    expect(missingResetInput(f)).toBe(warning);
  });

  it.each([
    [
      "earliest",
      form({ timestamp: 5, partitions: { "orders-0": 1 } }),
      { group: "g", strategy: "earliest", timestamp: null, partitions: null },
    ],
    [
      "timestamp",
      form({ strategy: "timestamp", timestamp: 1700000000000 }),
      { group: "g", strategy: "timestamp", timestamp: 1700000000000, partitions: null },
    ],
    [
      "offset with one target",
      form({ strategy: "offset", timestamp: 9, partitions: { "orders-0": 100 } }),
      { group: "g", strategy: "offset", timestamp: null, partitions: { "orders-0": 100 } },
    ],
    [
      "offset keeps emptied fields as null",
      form({ strategy: "offset", partitions: { "a-b-3": 7, "a-b-4": null } }),
      {
        group: "g",
        strategy: "offset",
        timestamp: null,
        partitions: { "a-b-3": 7, "a-b-4": null },
      },
    ],
  ])("request for %s", (_name, f, body) => {
    expect(resetRequestBody("g", f)).toEqual(body);
  });
});

describe("reset scope and preview", () => {
  const form = (over: Partial<ResetForm>): ResetForm => ({ ...freshResetForm(), ...over });

  it.each([
    [
      "shift on one topic",
      form({ strategy: "shift", shift: -2, topic: "orders" }),
      {
        group: "g",
        strategy: "shift",
        timestamp: null,
        partitions: null,
        shift: -2,
        topic: "orders",
      },
    ],
    [
      "latest on every topic",
      form({ strategy: "latest", shift: 5 }),
      { group: "g", strategy: "latest", timestamp: null, partitions: null },
    ],
    [
      "specific offsets name their own topics",
      form({ strategy: "offset", topic: "orders", partitions: { "a-b-1": 4 } }),
      { group: "g", strategy: "offset", timestamp: null, partitions: { "a-b-1": 4 } },
    ],
  ])("%s", (_name, f, body) => {
    expect(resetRequestBody("g", f)).toStrictEqual(body);
  });

  it("applies exactly the previewed targets as specific offsets", () => {
    const row = { committed: 1, earliest: 0, latest: 9, lagBefore: 8, lagAfter: 0 };
    expect(
      applyPreviewBody("g", [
        { ...row, topic: "a-b", partition: 1, target: 9 },
        { ...row, topic: "c", partition: 0, target: 0, committed: null, lagBefore: null },
      ]),
    ).toStrictEqual({
      group: "g",
      strategy: "offset",
      timestamp: null,
      partitions: { "a-b-1": 9, "c-0": 0 },
    });
  });
});
