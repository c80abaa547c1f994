import { describe, expect, it } from "vitest";
import { parseHeaders } from "./headerParsing";

describe("parseHeaders", () => {
  it.each([
    ["empty field", "", {}],
    ["the five-line example", "a=1\nb = x=y \n=c\njunk\na=2", { a: "2", b: "x=y" }],
    ["CRLF line ends", "trace=abc\r\nspan = 7\r\n", { trace: "abc", span: "7" }],
    ["blank lines", "\n\n  \nk=v\n\n", { k: "v" }],
    ["empty value", "k=", { k: "" }],
    ['blank before "=" keeps an empty key', " =v", { "": "v" }],
    ["inner spaces kept", "  my key  =  a b  ", { "my key": "a b" }],
  ])("%s", (_name, text, headers) => {
    expect(parseHeaders(text)).toEqual(headers);
  });

  it("keeps the order of first appearance and the last value", () => {
    expect(Object.entries(parseHeaders("b=1\na=2\nb=3"))).toEqual([
      ["b", "3"],
      ["a", "2"],
    ]);
  });

  it("keeps a header named __proto__ as a plain header", () => {
    const headers = parseHeaders("__proto__=x");
    expect(JSON.stringify(headers)).toBe('{"__proto__":"x"}');
  });
});
