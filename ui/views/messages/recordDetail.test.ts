import { beforeEach, describe, expect, it } from "vitest";
import type { MessageRecord } from "../../backend";
import { preferences } from "../../preferences";
import { firstPart, recordDetail } from "./recordDetail";

describe("firstPart", () => {
  const lines = (n: number, width: number) =>
    Array.from({ length: n }, () => "x".repeat(width - 1)).join("\n");
  it.each([
    ["a short text whole", "abc", 10, "abc", 0],
    ["exactly the limit whole", "abcdefghij", 10, "abcdefghij", 0],
    ["a long line cut at the limit", "a".repeat(25), 10, "a".repeat(10), 15],
    // Lines of 10 characters: the break at 39 is in the limit's last quarter.
    ["lines cut at the last line end", lines(10, 10), 45, lines(4, 10), 99 - 39],
    ["a line end too early is ignored", "ab\n" + "c".repeat(30), 10, "ab\n" + "c".repeat(7), 23],
    ["a surrogate pair kept whole", "a".repeat(9) + "😀" + "b", 10, "a".repeat(9), 3],
  ])("%s", (_case, text, limit, shown, hidden) => {
    const part = firstPart(text, limit);
    expect(part).toEqual({ text: shown, hidden });
    expect(part.text.length + part.hidden).toBe(text.length);
  });
});

describe("recordDetail", () => {
  beforeEach(() => preferences.setLang("en"));
  const record = (over: Partial<MessageRecord>): MessageRecord => ({
    partition: 0,
    offset: 1,
    timestamp: 0,
    key: null,
    value: null,
    ...over,
  });

  it("makes each text once and keeps it with the record", () => {
    const r = record({ value: '{"id":12345678901234567890}' });
    const first = recordDetail(r).value();
    expect(first).toEqual({ text: '{\n  "id": 12345678901234567890\n}', json: true });
    expect(recordDetail(r)).toBe(recordDetail(r));
    expect(recordDetail(r).value()).toBe(first);
    expect(recordDetail(record({ value: '{"id":1}' })).value()).not.toBe(first);
  });

  it.each<[string, Partial<MessageRecord>, string, string | undefined]>([
    ["no headers", {}, "(none)", undefined],
    [
      "the ordered list, a repeated key too",
      {
        headers: { a: "2" },
        headerList: [
          { key: "a", value: "1" },
          { key: "a", value: "2" },
        ],
      },
      "a: 1\na: 2",
      undefined,
    ],
    [
      "the object of last values without a list",
      { headers: { a: "\ufffd" }, headersBase64: { a: "gA==" } },
      "a: \ufffd",
      "a: gA==",
    ],
  ])("headers: %s", (_case, over, text, bytes) => {
    const detail = recordDetail(record(over));
    expect(detail.headers()).toBe(text);
    expect(detail.headerBytes()).toBe(bytes);
  });

  it("has no decoded text for a record without a decoding", () => {
    const detail = recordDetail(record({ key: "k", value: "v" }));
    expect([detail.keyDecoded(), detail.valueDecoded()]).toEqual([null, null]);
  });
});
