import { describe, expect, it } from "vitest";
import { shownOffsets } from "./shownRows";

describe("shownOffsets", () => {
  it("names each partition's offsets once, in numeric order", () => {
    // Live rows come newest first and may repeat; 10 must sort after 9, not before 2.
    const rows = [
      { partition: 2, offset: 10 },
      { partition: 0, offset: 7 },
      { partition: 2, offset: 9 },
      { partition: 2, offset: 2 },
      { partition: 10, offset: 0 },
      { partition: 2, offset: 10 },
    ];
    expect(shownOffsets(rows)).toEqual({ "0": [7], "2": [2, 9, 10], "10": [0] });
    expect(shownOffsets([])).toEqual({});
  });
});
