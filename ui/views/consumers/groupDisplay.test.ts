import { describe, expect, it } from "vitest";
import { assignmentText, stateColour, stateText } from "./groupDisplay";

describe("stateColour", () => {
  it.each([
    ["Stable", "#67c23a"],
    ["Empty", "#67c23a"],
    ["PreparingRebalance", "#e6a23c"],
    ["CompletingRebalance", "#e6a23c"],
    ["Dead", "#f56c6c"],
    ["Unknown", "#a1a1aa"],
    ["stable", "#a1a1aa"],
    ["", "#a1a1aa"],
    [undefined, "#a1a1aa"],
  ])("%j is %s", (state, colour) => {
    expect(stateColour(state)).toBe(colour);
  });
});

describe("assignmentText", () => {
  const parts = (n: number) => Array.from({ length: n }, (_, i) => `t-${i}`);
  it.each([
    [undefined, "-"],
    [[], "-"],
    [["orders-0"], "orders-0"],
    [parts(4), "t-0, t-1, t-2, t-3"],
    [parts(5), "t-0, t-1, t-2, t-3 +1"],
    [parts(6), "t-0, t-1, t-2, t-3 +2"],
  ])("%j shows %j", (assignments, shown) => {
    expect(assignmentText(assignments)).toBe(shown);
  });
});

describe("stateText", () => {
  it.each([
    ["Stable", "Stable"],
    ["", "-"],
    [undefined, "-"],
  ])("%j shows %j", (state, shown) => {
    expect(stateText(state)).toBe(shown);
  });
});
