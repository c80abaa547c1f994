import { describe, expect, it } from "vitest";
import { profileColour, profileInitials } from "./profileBadge";

describe("profileInitials", () => {
  it.each([
    ["Local Dev Cluster", "LD"],
    ["orders-prod", "OP"],
    ["kafka", "KA"],
    ["k", "K"],
    ["  staging eu ", "SE"],
    ["测试集群", "测试"],
    ["😀 emoji", "😀E"],
    ["", "?"],
  ])("%j → %j", (name, initials) => {
    expect(profileInitials(name)).toBe(initials);
  });
});

describe("profileColour", () => {
  it("is the same for an id every time, and differs between most ids", () => {
    expect(profileColour("a1")).toBe(profileColour("a1"));
    const colours = new Set(["p1", "p2", "p3", "p4", "p5", "p6"].map(profileColour));
    expect(colours.size).toBeGreaterThan(2);
  });
});
