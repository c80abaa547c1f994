import { describe, expect, it } from "vitest";
import {
  freshProduceForm,
  missingQueryInput,
  produceBody,
  produceFormFrom,
  queryBody,
  type QueryForm,
  type QueryPosition,
} from "./messageRequests";

const form = (over: Partial<QueryForm>): QueryForm => ({
  topic: "orders",
  partition: "",
  position: "latest",
  limit: 100,
  startTime: null,
  ...over,
});

describe("query", () => {
  it.each([
    ["complete", form({}), null],
    ["no topic", form({ topic: "" }), "messages.selectTopicFirst"],
    [
      "no topic and no time",
      form({ topic: "", position: "timestamp" }),
      "messages.selectTopicFirst",
    ],
    ["by time without a time", form({ position: "timestamp" }), "messages.timestampPlaceholder"],
    ["by time with a time", form({ position: "timestamp", startTime: 5 }), null],
  ])("missing input: %s", (_name, f, warning) => {
    expect(missingQueryInput(f)).toBe(warning);
  });

  it.each([
    [
      "all partitions, latest",
      form({ startTime: 99 }),
      { topic: "orders", partition: null, position: "latest", timestamp: null, limit: 100 },
    ],
    [
      "partition 0, earliest",
      form({ partition: 0, position: "earliest" }),
      { topic: "orders", partition: 0, position: "earliest", timestamp: null, limit: 100 },
    ],
    [
      "by time, emptied limit",
      form({ partition: 2, position: "timestamp", startTime: 1700000000000, limit: null }),
      {
        topic: "orders",
        partition: 2,
        position: "timestamp",
        timestamp: 1700000000000,
        limit: null,
      },
    ],
  ])("body: %s", (_name, f, body) => {
    expect(f.position).not.toBe("offset");
    expect(queryBody({ ...f, position: f.position as QueryPosition })).toEqual(body);
  });
});

describe("produceBody", () => {
  it.each([
    ["empty fields", {}, { topic: "t", partition: null, key: null, value: "", headers: {} }],
    [
      "every field",
      { partition: 0, key: "k", value: '{"a":1}', headers: "a=1\nb=2" },
      { topic: "t", partition: 0, key: "k", value: '{"a":1}', headers: { a: "1", b: "2" } },
    ],
    [
      "blank key kept as typed",
      { key: " " },
      { topic: "t", partition: null, key: " ", value: "", headers: {} },
    ],
    [
      "null value, whatever was typed",
      { value: "typed", nullValue: true },
      { topic: "t", partition: null, key: null, value: null, headers: {} },
    ],
    [
      "cleared partition",
      { partition: undefined },
      { topic: "t", partition: null, key: null, value: "", headers: {} },
    ],
    [
      "value with a subject's latest schema, key without",
      { key: "k", value: "{}", valueSubject: " orders-value ", keyVersion: 2 },
      {
        topic: "t",
        partition: null,
        key: "k",
        value: "{}",
        headers: {},
        valueSchema: { subject: "orders-value" },
      },
    ],
    [
      "key with a pinned version",
      { key: "{}", keySubject: "orders-key", keyVersion: 3 },
      {
        topic: "t",
        partition: null,
        key: "{}",
        value: "",
        headers: {},
        keySchema: { subject: "orders-key", version: 3 },
      },
    ],
    [
      "no schema for a null key or a null value",
      { keySubject: "orders-key", valueSubject: "orders-value", nullValue: true },
      { topic: "t", partition: null, key: null, value: null, headers: {} },
    ],
  ])("%s", (_name, over, body) => {
    expect(produceBody({ ...freshProduceForm("t"), ...over })).toEqual(body);
  });
});

describe("produce again", () => {
  it("fills the form with the record's key, value, headers and partition", () => {
    const form = produceFormFrom("orders", {
      partition: 3,
      offset: 9,
      timestamp: 1,
      key: null,
      value: '{"a":1}',
      headers: { trace: "x=y", empty: "" },
    });
    expect(form).toEqual({
      topic: "orders",
      partition: 3,
      key: "",
      value: '{"a":1}',
      nullValue: false,
      headers: "trace=x=y\nempty=",
      keySubject: "",
      keyVersion: null,
      valueSubject: "",
      valueVersion: null,
    });
    expect(produceBody(form).headers).toEqual({ trace: "x=y", empty: "" });
  });

  it("sends a decoded value again as its JSON with the schema version it was written with", () => {
    const form = produceFormFrom("orders", {
      partition: 0,
      offset: 1,
      timestamp: 1,
      key: "k",
      value: "\u0000\u0000\u0000\u0000\u0001\u0002",
      headers: {},
      valueDecoding: {
        schemaId: 1,
        format: "avro",
        subject: "orders-value",
        version: 4,
        decoded: '{"a":1}',
      },
      keyDecoding: { schemaId: 2, error: "The schema registry has no schema with id 2." },
    });
    expect(produceBody(form)).toMatchObject({
      key: "k",
      value: '{"a":1}',
      valueSchema: { subject: "orders-value", version: 4 },
    });
    expect(produceBody(form).keySchema).toBeUndefined();
  });

  it("sends a tombstone again as a tombstone and an empty value as empty", () => {
    const record = { partition: 0, offset: 1, timestamp: 1, key: "k", headers: {} };
    expect(produceBody(produceFormFrom("t", { ...record, value: null })).value).toBeNull();
    expect(produceBody(produceFormFrom("t", { ...record, value: "" })).value).toBe("");
  });
});
