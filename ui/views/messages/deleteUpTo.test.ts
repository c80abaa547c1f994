import { beforeEach, describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import { deleteUpToConfirmation, recordsUpTo } from "./deleteUpTo";

describe("delete records up to here", () => {
  beforeEach(() => preferences.setLang("en"));
  it.each([
    ["from the partition's start", { partition: 1, offset: 9 }, 0, 10],
    ["after earlier deletes", { partition: 1, offset: 9 }, 4, 6],
    ["a row already deleted by someone else", { partition: 1, offset: 2 }, 5, 0],
    ["the start unknown", { partition: 1, offset: 9 }, null, null],
  ])("counts %s", (_what, row, earliest, expected) => {
    expect(recordsUpTo(row, earliest)).toBe(expected);
  });

  it("names the count, the partition and where it will start in the confirmation", () => {
    const c = deleteUpToConfirmation("orders", { partition: 2, offset: 1999 }, 0);
    expect(c.title).toBe("Delete records up to here");
    expect(c.message).toContain("Delete the 2,000 records of partition 2 of topic orders");
    expect(c.message).toContain("start at offset 2000");
    expect(c.confirmText).toBe("Delete 2,000 records");
  });

  it("still asks, without a count, when the partition's start could not be read", () => {
    const c = deleteUpToConfirmation("orders", { partition: 2, offset: 7 }, null);
    expect(c.message).toContain("offset 7");
    expect(c.message).not.toMatch(/\d+ records/);
  });
});
