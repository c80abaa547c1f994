import { describe, expect, it } from "vitest";
import { frameBatcher } from "./frameBatcher";

// A frame clock the test advances by hand.
function frames() {
  let waiting: (() => void)[] = [];
  return {
    schedule: (run: () => void) => void waiting.push(run),
    draw() {
      const now = waiting;
      waiting = [];
      now.forEach((run) => run());
    },
    get waiting() {
      return waiting.length;
    },
  };
}

describe("frameBatcher", () => {
  it("hands on one batch per frame, in arrival order, and nothing when nothing arrived", () => {
    const clock = frames();
    const batches: [number[], number][] = [];
    const batcher = frameBatcher<number>((r, n) => batches.push([r, n]), clock);
    [1, 2, 3].forEach(batcher.add);
    expect(clock.waiting).toBe(1);
    clock.draw();
    batcher.add(4);
    clock.draw();
    clock.draw();
    expect(batches).toEqual([
      [[1, 2, 3], 3],
      [[4], 1],
    ]);
  });

  it.each([
    { keep: 3, arriving: 5, kept: [3, 4, 5] },
    { keep: 3, arriving: 6, kept: [4, 5, 6] },
    { keep: 3, arriving: 7, kept: [5, 6, 7] },
    { keep: 10, arriving: 4, kept: [1, 2, 3, 4] },
  ])(
    "keeps the newest of $arriving waiting records when only $keep fit, counting all",
    ({ keep, arriving, kept }) => {
      const clock = frames();
      const batches: [number[], number][] = [];
      const batcher = frameBatcher<number>((r, n) => batches.push([r, n]), { ...clock, keep });
      for (let i = 1; i <= arriving; i++) batcher.add(i);
      clock.draw();
      expect(batches).toHaveLength(1);
      const [records, arrived] = batches[0];
      expect(arrived).toBe(arriving);
      // The batch may hold a few more than `keep`; the newest `keep` are always there.
      expect(records.slice(-keep)).toEqual(kept);
      expect(records.length).toBeLessThan(2 * keep);
    },
  );

  it("flush hands on at once what waits, and the frame that follows adds nothing", () => {
    const clock = frames();
    const batches: number[][] = [];
    const batcher = frameBatcher<number>((r) => batches.push(r), clock);
    batcher.add(1);
    batcher.flush();
    clock.draw();
    expect(batches).toEqual([[1]]);
  });
});
