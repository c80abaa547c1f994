import { afterEach, describe, expect, it } from "vitest";
import { createReachability, REACHABILITY_KEY } from "./reachability";

afterEach(() => localStorage.clear());

describe("reachability", () => {
  it("is unknown until noted, then the last outcome, and survives a restart", () => {
    const first = createReachability();
    expect(first.of("a")).toBe("unknown");
    first.note("a", true);
    first.note("b", true);
    first.note("b", false);
    const later = createReachability();
    expect([later.of("a"), later.of("b"), later.of("c")]).toEqual([
      "reachable",
      "failed",
      "unknown",
    ]);
    later.forget("a");
    expect(createReachability().of("a")).toBe("unknown");
  });

  it.each([["not json"], ["[1,2]"], ['{"a":"maybe","b":"failed"}']])(
    "reads %s without failing, keeping only known states",
    (stored) => {
      localStorage.setItem(REACHABILITY_KEY, stored);
      const r = createReachability();
      expect(r.of("a")).toBe("unknown");
      expect(r.of("b")).toBe(stored.includes('"b"') ? "failed" : "unknown");
    },
  );
});
