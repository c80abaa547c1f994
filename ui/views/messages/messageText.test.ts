import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import {
  cellText,
  detailKeyText,
  headerListBytesText,
  headerListText,
  headersText,
  timeText,
} from "./messageText";

beforeEach(() => preferences.setLang("en"));
afterEach(() => preferences.setLang("zh"));

describe("cellText", () => {
  const a = (n: number) => "a".repeat(n);
  it.each([
    ["null key", null, 24, "(null)"],
    ["empty key", "", 24, "(empty)"],
    ["key of 24", a(24), 24, a(24)],
    ["key of 30", a(30), 24, `${a(24)}…`],
    ["value of exactly 80", a(80), 80, a(80)],
    ["value of 81", a(81), 80, `${a(80)}…`],
    ["astral characters counted whole", "😀".repeat(30), 24, `${"😀".repeat(24)}…`],
    ["a number", 42, 24, "42"],
  ])("%s", (_name, value, limit, shown) => {
    expect(cellText(value, limit)).toBe(shown);
  });
});

describe("timeText", () => {
  it.each([[0], [-1], ["1700000000000"], [null], [undefined], [Number.NaN]])(
    '%j shows "-"',
    (ts) => {
      expect(timeText(ts)).toBe("-");
    },
  );

  it("shows local time to the millisecond, zero-padded", () => {
    const at = new Date(2024, 0, 5, 7, 8, 9, 45).getTime();
    expect(timeText(at)).toBe("2024-01-05 07:08:09.045");
    expect(timeText(at + 1)).not.toBe(timeText(at));
  });
});

describe("in Chinese", () => {
  it("says null, empty and no headers in Chinese", () => {
    preferences.setLang("zh");
    expect([cellText(null, 24), detailKeyText(""), headersText({})]).toEqual([
      "（空值）",
      "（空）",
      "（无）",
    ]);
  });
});

describe("detailKeyText", () => {
  it.each([
    [null, "(null)"],
    ["", "(empty)"],
    [undefined, "(null)"],
    [` ${"k".repeat(40)} `, ` ${"k".repeat(40)} `],
  ])("%j shows %j", (key, shown) => {
    expect(detailKeyText(key)).toBe(shown);
  });
});

describe("headersText", () => {
  it.each([
    [undefined, "(none)"],
    [null, "(none)"],
    [{}, "(none)"],
    [{ a: "1", b: "2" }, "a: 1\nb: 2"],
    [{ trace: "x=y", empty: "", gone: null }, "trace: x=y\nempty: \ngone: (null)"],
  ])("%j shows %j", (headers, shown) => {
    expect(headersText(headers)).toBe(shown);
  });
});

describe("headerListText and headerListBytesText", () => {
  it.each([
    ["no list", undefined, "(none)", undefined],
    ["empty list", [], "(none)", undefined],
    [
      "a repeated key keeps both, in order",
      [
        { key: "dup", value: "1" },
        { key: "a", value: null },
        { key: "dup", value: "2" },
      ],
      "dup: 1\na: (null)\ndup: 2",
      undefined,
    ],
    ["a NUL inside a key shows", [{ key: "a\u0000b", value: "v" }], "a\u2400b: v", undefined],
    [
      "bytes that are not text",
      [
        { key: "\ufffd", keyBase64: "/w==", value: "ok\ufffd", valueBase64: "b2v/" },
        { key: "t", value: "x" },
      ],
      "\ufffd: ok\ufffd\nt: x",
      "/w==: b2v/",
    ],
  ])("%s", (_name, list, text, bytes) => {
    expect(headerListText(list)).toBe(text);
    expect(headerListBytesText(list)).toBe(bytes);
  });
});
