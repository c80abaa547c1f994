import { describe, expect, it } from "vitest";
import { durationText, timeLagNote, timeLagText } from "./timeLag";
import { preferences } from "../../preferences";

const s = 1000;
const min = 60 * s;
const h = 60 * min;
const d = 24 * h;

describe("timeLagText", () => {
  it.each([
    [0, "caught up"],
    [400, "0 s behind"],
    [12 * s, "12 s behind"],
    [4 * min + 12 * s, "4 min 12 s behind"],
    [4 * min + 12 * s + 999, "4 min 12 s behind"],
    [2 * h + 5 * min + 30 * s, "2 h 5 min behind"],
    [3 * h, "3 h behind"],
    [3 * d + 4 * h, "3 d 4 h behind"],
    [-(90 * s), "1 min 30 s in the future"],
    [null, "-"],
    [undefined, "-"],
    [Number.NaN, "-"],
  ])("%j is %j", (ms, text) => {
    preferences.setLang("en");
    // Written with plain spaces here; each number is held to its unit by a no-break space.
    expect(timeLagText(ms)).toBe(text.replace(/(\d) /g, "$1\u00a0"));
  });

  it("speaks Chinese", () => {
    preferences.setLang("zh");
    expect(timeLagText(4 * min + 12 * s)).toBe("落后 4\u00a0分钟 12\u00a0秒");
    expect(durationText(2 * d)).toBe("2\u00a0天");
    preferences.setLang("en");
  });
});

describe("timeLagNote", () => {
  it.each([
    [5000, "create", ""],
    [5000, "logAppend", "broker"],
    [-5000, "create", "clock"],
  ])("%j %j mentions %j", (ms, type, word) => {
    preferences.setLang("en");
    const note = timeLagNote(ms, type);
    if (word) expect(note).toContain(word);
    else expect(note).toBe("");
  });
});
