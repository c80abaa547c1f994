import { describe, expect, it } from "vitest";
import { replacedText, withReplacedText } from "./invalidUtf8";
import type { MessageRecord } from "./types";

const base64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const utf8 = (text: string) => [...new TextEncoder().encode(text)];

describe("replacedText", () => {
  // One U+FFFD per byte that does not begin a valid sequence, as the backend writes it: the
  // standard decoder would give a single one for a cut or overlong sequence.
  it.each([
    ["valid text stays whole", utf8("ключ 😀 {}"), "ключ 😀 {}"],
    ["bad bytes between text", [...utf8("ok"), 0xff, 0xfe, ...utf8("é")], "ok\ufffd\ufffdé"],
    ["a cut three-byte sequence", [0xe2, 0x82], "\ufffd\ufffd"],
    ["an overlong form", [0xe0, 0x80, 0x80], "\ufffd\ufffd\ufffd"],
    ["an overlong two-byte form", [0xc0, 0xaf], "\ufffd\ufffd"],
    ["a surrogate half", [0xed, 0xa0, 0x80], "\ufffd\ufffd\ufffd"],
    ["beyond U+10FFFF", [0xf4, 0x90, 0x80, 0x80], "\ufffd\ufffd\ufffd\ufffd"],
    ["a lone continuation byte then a four-byte character", [0x80, ...utf8("𝄞")], "\ufffd𝄞"],
    ["nothing", [], ""],
  ])("%s", (_what, bytes, expected) => {
    expect(replacedText(base64(bytes))).toBe(expected);
  });
});

describe("withReplacedText", () => {
  it("puts the made text where the backend writes it and leaves other records alone", () => {
    const once = {
      partition: 0,
      offset: 1,
      timestamp: 2,
      keyBase64: "b2v//g==",
      valueBase64: "/w==",
      headers: {},
    } as unknown as MessageRecord;
    const made = withReplacedText(once);
    expect(Object.keys(made)).toEqual([
      "partition",
      "offset",
      "timestamp",
      "key",
      "keyBase64",
      "value",
      "valueBase64",
      "headers",
    ]);
    expect(made.key).toBe("ok\ufffd\ufffd");
    expect(made.value).toBe("\ufffd");

    const text: MessageRecord = { partition: 0, offset: 1, timestamp: 2, key: null, value: "v" };
    expect(withReplacedText(text)).toBe(text);
  });
});
