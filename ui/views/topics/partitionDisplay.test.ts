import { describe, expect, it } from "vitest";
import { brokerListText, messageCount, offsetText } from "./partitionDisplay";

describe("messageCount", () => {
  it.each([
    [5, 5, "0"],
    [0, 1234567, "1234567"],
    [10, 5, "-"],
    [undefined, 5, "-"],
    [3, null, "-"],
    ["0", 5, "-"],
    [-1, -1, "-"],
  ])("earliest %j, latest %j shows %j", (earliest, latest, shown) => {
    expect(messageCount(earliest, latest)).toBe(shown);
  });
});

describe("offsetText", () => {
  it.each([
    [0, "0"],
    [42, "42"],
    [-1, "-"],
    [null, "-"],
  ])("%j shows %j", (offset, shown) => {
    expect(offsetText(offset)).toBe(shown);
  });
});

describe("brokerListText", () => {
  it.each([
    [[1, 2, 3], "1, 2, 3"],
    [[], ""],
    [[7], "7"],
    [undefined, "-"],
    [null, "-"],
    ["1,2", "1,2"],
    [4, "4"],
  ])("%j shows %j", (value, shown) => {
    expect(brokerListText(value)).toBe(shown);
  });
});
