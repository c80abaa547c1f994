import { describe, expect, it } from "vitest";
import {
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
