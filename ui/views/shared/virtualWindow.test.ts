import { describe, expect, it } from "vitest";
import { rowAfterKey, scrollToShow, visibleWindow } from "./virtualWindow";

describe("visibleWindow", () => {
  // 10-pixel rows in a 100-pixel viewport, two rows of overscan.
  it.each([
    ["the top of a long list", 0, 5000, { start: 0, end: 13, before: 0, after: 49870 }],
    ["the middle", 1000, 5000, { start: 98, end: 113, before: 980, after: 48870 }],
    ["the very end", 49900, 5000, { start: 4988, end: 5000, before: 49880, after: 0 }],
    ["a list shorter than the viewport", 0, 4, { start: 0, end: 4, before: 0, after: 0 }],
    ["an empty list", 0, 0, { start: 0, end: 0, before: 0, after: 0 }],
    [
      "a scroll past the end after the list shrank",
      9000,
      50,
      { start: 50, end: 50, before: 500, after: 0 },
    ],
  ])("%s", (_case, scrollTop, count, expected) => {
    expect(visibleWindow(scrollTop, 100, 10, count, 2)).toEqual(expected);
  });

  it("draws rows before the viewport is measured", () => {
    expect(visibleWindow(0, 0, 10, 5000, 0).end).toBeGreaterThan(10);
  });

  it("keeps the drawn rows and the room around them the whole list's height", () => {
    for (const scrollTop of [0, 37, 555, 12345]) {
      const w = visibleWindow(scrollTop, 300, 34, 2000);
      expect(w.before + (w.end - w.start) * 34 + w.after).toBe(2000 * 34);
    }
  });
});

describe("scrollToShow", () => {
  it.each([
    ["a row in view leaves the scroll alone", 5, 0, 0],
    ["a row above scrolls up to its top", 2, 50, 20],
    ["a row below scrolls down to its bottom", 30, 0, 210],
  ])("%s", (_case, index, scrollTop, expected) => {
    expect(scrollToShow(index, scrollTop, 100, 10)).toBe(expected);
  });
});

describe("rowAfterKey", () => {
  it.each([
    ["ArrowDown", 3, 4],
    ["ArrowDown", 9, 9],
    ["ArrowUp", 0, 0],
    ["ArrowUp", 3, 2],
    ["ArrowDown", -1, 0],
    ["PageDown", 2, 7],
    ["PageUp", 2, 0],
    ["Home", 6, 0],
    ["End", 1, 9],
    ["Enter", 1, null],
  ])("%s from row %i goes to %s", (key, from, to) => {
    expect(rowAfterKey(key, from, 10, 5)).toBe(to);
  });

  it("moves nowhere in an empty list", () => {
    expect(rowAfterKey("ArrowDown", -1, 0, 5)).toBeNull();
  });
});
