import { describe, expect, it } from "vitest";
import { isCopyShortcut } from "./copyShortcut";

describe("isCopyShortcut", () => {
  const press = (key: string, mods: { ctrlKey?: boolean; metaKey?: boolean }) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    ...mods,
  });
  const element = (tag: string, editable = false) => {
    const el = document.createElement(tag);
    if (editable) el.contentEditable = "true";
    document.body.appendChild(el);
    return el;
  };

  it.each([
    ["Ctrl+C on the page", press("c", { ctrlKey: true }), element("button"), true],
    ["Cmd+C on the page", press("c", { metaKey: true }), document.body, true],
    ["no focus at all", press("c", { ctrlKey: true }), null, true],
    ["plain c", press("c", {}), document.body, false],
    ["Ctrl+Shift+C gives C", press("C", { ctrlKey: true }), document.body, false],
    ["Ctrl+V", press("v", { ctrlKey: true }), document.body, false],
    ["Ctrl+C in the search box", press("c", { ctrlKey: true }), element("input"), false],
    ["Ctrl+C in a text area", press("c", { ctrlKey: true }), element("textarea"), false],
    ["Ctrl+C in an editable element", press("c", { ctrlKey: true }), element("div", true), false],
  ])("%s", (_name, event, focused, shortcut) => {
    expect(isCopyShortcut(event, focused)).toBe(shortcut);
  });
});
