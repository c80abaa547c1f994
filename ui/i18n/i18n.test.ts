import { afterEach, describe, expect, it } from "vitest";
import { preferences } from "../preferences";
import { en, translate, zh } from "./index";

afterEach(() => preferences.setLang("zh"));

describe("translation tables", () => {
  it("hold the same keys in both languages, each a non-empty group.name text", () => {
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    for (const [key, text] of Object.entries(en)) {
      expect(key).toMatch(/^[a-z]+\.[A-Za-z0-9]+$/);
      expect(text, key).not.toBe("");
      expect(zh[key], key).not.toBe("");
    }
  });

  it("use the same placeholders in both languages", () => {
    const names = (text: string) => (text.match(/\{[a-z]+\}/gi) ?? []).sort();
    for (const key of Object.keys(en)) expect(names(zh[key]), key).toEqual(names(en[key]));
  });
});

describe("translate", () => {
  it.each([
    ["missing key", "nope.missing", undefined, "nope.missing"],
    ["plain key", "clusters.save", undefined, "Save"],
    ["number", "messages.deleteConfirm", { offset: 41, partition: 2 }, "offset 41 in partition 2"],
    [
      "null removes the placeholder",
      "consumers.resetConfirm",
      { group: null, strategy: "x" },
      'group  to "x"',
    ],
    [
      "undefined removes it too",
      "consumers.resetConfirm",
      { group: undefined, strategy: "x" },
      'group  to "x"',
    ],
    ["unmatched placeholder stays", "consumers.resetConfirm", { group: "g" }, '"{strategy}"'],
    [
      "no pattern syntax",
      "consumers.resetConfirm",
      { group: "$&$1", strategy: "s" },
      "group $&$1 to",
    ],
  ])("%s", (_name, key, params, expected) => {
    preferences.setLang("en");
    expect(translate(key, params as Record<string, unknown> | undefined)).toContain(expected);
  });

  it("replaces a placeholder every time it occurs", () => {
    preferences.setLang("en");
    expect(translate("x.{a}{a}", { a: 1 })).toBe("x.11");
  });

  it("follows the current language", () => {
    preferences.setLang("zh");
    expect(translate("clusters.save")).toBe("保存");
    preferences.setLang("en");
    expect(translate("clusters.save")).toBe("Save");
  });
});
