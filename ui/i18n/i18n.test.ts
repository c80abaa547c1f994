import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { preferences } from "../preferences";
import { en, isTextKey, translate, zh, type TextKey } from "./index";

afterEach(() => preferences.setLang("zh"));

// The compiler holds both tables to the same keys; what it cannot see is each text itself.
describe("translation tables", () => {
  const keys = Object.keys(en) as TextKey[];

  it("hold a non-empty group.name text in both languages", () => {
    for (const key of keys) {
      expect(key).toMatch(/^[a-z]+\.[A-Za-z0-9]+$/);
      expect(en[key], key).not.toBe("");
      expect(zh[key], key).not.toBe("");
    }
  });

  it("use the same placeholders in both languages", () => {
    const names = (text: string) => (text.match(/\{[a-z]+\}/gi) ?? []).sort();
    for (const key of keys) expect(names(zh[key]), key).toEqual(names(en[key]));
  });
});

/** The page's own sources (not its tests, nor the tables themselves), as one text. */
function pageSources(): string {
  const root = path.resolve(import.meta.dirname, "..");
  const texts: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (!["node_modules", "i18n", "test-results"].includes(entry.name)) walk(full);
      } else if (/\.(ts|vue)$/.test(entry.name) && !entry.name.endsWith(".test.ts")) {
        texts.push(readFileSync(full, "utf8"));
      }
    }
  };
  walk(root);
  return texts.join("\n");
}

// Keys the page builds at run time: an error code's name, a condition's field and operator,
// the range a read covers, the form a typed key is given in.
const BUILT_KEYS = [
  /^errors\./,
  /^search\.field/,
  /^search\.op/,
  /^form\.range/,
  /^keysearch\.encoding/,
];

describe("every text", () => {
  it("is used by the page, by its key as written or as a key built at run time", () => {
    const sources = pageSources();
    const unused = (Object.keys(en) as TextKey[]).filter(
      (key) =>
        !BUILT_KEYS.some((built) => built.test(key)) &&
        !sources.includes(`"${key}"`) &&
        !sources.includes(`'${key}'`),
    );
    expect(unused).toEqual([]);
  });
});

describe("text keys", () => {
  // Checked by the type check (`npm run build`): each line must stay an error.
  it("refuse a misspelt key and wrong placeholders at compile time", () => {
    const unchecked = () => {
      // @ts-expect-error a key no table has
      translate("clusters.sav");
      // @ts-expect-error a text with placeholders needs them
      translate("topics.deleteConfirm");
      // @ts-expect-error a placeholder the text lacks
      translate("topics.deleteConfirm", { topic: "t", group: "g" });
      // @ts-expect-error one of the text's placeholders missing
      translate("consumers.resetConfirm", { group: "g" });
      // @ts-expect-error a text without placeholders takes none
      translate("clusters.save", { name: "x" });
    };
    expect(typeof unchecked).toBe("function");
  });

  it.each([
    ["errors.topicNotFound", true],
    ["errors.noSuchCode", false],
    ["toString", false],
    ["", false],
  ])("%s is a text key: %s", (key, expected) => {
    expect(isTextKey(key)).toBe(expected);
  });
});

describe("translate", () => {
  it.each([
    ["plain key", () => translate("clusters.save"), "Save"],
    [
      "number",
      () => translate("messages.deleteConfirm", { topic: "t", offset: 41, partition: 2 }),
      "offset 41 in partition 2",
    ],
    [
      "null removes the placeholder",
      () => translate("consumers.resetConfirm", { group: null, strategy: "x" }),
      'group  to "x"',
    ],
    [
      "undefined removes it too",
      () => translate("consumers.resetConfirm", { group: undefined, strategy: "x" }),
      'group  to "x"',
    ],
    [
      "no pattern syntax",
      () => translate("consumers.resetConfirm", { group: "$&$1", strategy: "s" }),
      "group $&$1 to",
    ],
  ])("%s", (_name, call, expected) => {
    preferences.setLang("en");
    expect(call()).toContain(expected);
  });

  it("leaves a placeholder without a value as written (a key chosen at run time)", () => {
    preferences.setLang("en");
    const fromCode = (key: TextKey) => translate(key, { group: "g" });
    expect(fromCode("consumers.resetConfirm")).toContain('"{strategy}"');
  });

  it("shows a key that is not in the table as itself", () => {
    preferences.setLang("en");
    expect(translate("nope.missing" as TextKey)).toBe("nope.missing");
  });

  it("replaces a placeholder every time it occurs", () => {
    preferences.setLang("en");
    expect(translate("x.{a}{a}" as TextKey, { a: 1 })).toBe("x.11");
  });

  it("follows the current language", () => {
    preferences.setLang("zh");
    expect(translate("clusters.save")).toBe("保存");
    preferences.setLang("en");
    expect(translate("clusters.save")).toBe("Save");
  });
});
