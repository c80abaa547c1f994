import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import { indentJson, shownValue } from "./jsonValue";

beforeEach(() => preferences.setLang("en"));
afterEach(() => preferences.setLang("zh"));

describe("shownValue", () => {
  it.each([
    ["null", null, "(null)", false],
    ["missing", undefined, "(null)", false],
    ["empty", "", "(empty)", false],
    ["a number value", 42, "42", false],
    ["bare number text", "42", "42", true],
    ["number with white space", " \n-1.5e3\t", "-1.5e3", true],
    ["quoted string", '"hi"', '"hi"', true],
    ["true", "true", "true", true],
    ["null text", "null", "null", true],
    ["object", '{"a":1,"b":[1,2]}', '{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}', true],
    ["empty containers", '{"a":{},"b":[ ]}', '{\n  "a": {},\n  "b": []\n}', true],
    ["already indented object", '{\n    "a" :  true\n}', '{\n  "a": true\n}', true],
    ["not JSON", "{a:1}", "{a:1}", false],
    ["two JSON texts", "1 2", "1 2", false],
    ["trailing comma", "[1,]", "[1,]", false],
    ["plain words", "hello world", "hello world", false],
    ["single quotes", "'x'", "'x'", false],
    ["NaN", "NaN", "NaN", false],
    ["leading zero", "01", "01", false],
  ])("%s", (_name, value, text, json) => {
    expect(shownValue(value)).toEqual({ text, json });
  });

  it("indents like JSON.stringify with two spaces for ordinary values", () => {
    const value = { s: "a,b:{c}[d]", n: -0.25, t: true, z: null, nested: [{ x: [] }, 'q"uote\\'] };
    expect(shownValue(JSON.stringify(value)).text).toBe(JSON.stringify(value, null, 2));
  });

  it.each([
    ["64-bit integers", '{"id":12345678901234567891}', '{\n  "id": 12345678901234567891\n}'],
    ["number spelling", "[1.0,1E5,-0]", "[\n  1.0,\n  1E5,\n  -0\n]"],
    ["duplicate members", '{"a":1,"a":2}', '{\n  "a": 1,\n  "a": 2\n}'],
    ["escapes", '"\\u00e9\\n\\"{,}\\\\"', '"\\u00e9\\n\\"{,}\\\\"'],
  ])("keeps %s as written", (_name, value, text) => {
    expect(indentJson(value)).toBe(text);
  });
});
