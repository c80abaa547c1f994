import { afterEach, describe, expect, it } from "vitest";
import type { TrendState } from "../../backend";
import { preferences } from "../../preferences";
import { trendAlarming, trendText } from "./trendDisplay";

afterEach(() => preferences.setLang("zh"));

describe("trendText", () => {
  it.each<[TrendState, number | null, number, string, string]>([
    ["caughtUp", null, 0, "caught up", "已追上"],
    [
      "catchingUp",
      180_000,
      -40,
      "catching up (clears in ~3\u00a0min)",
      "正在追赶（约 3\u00a0分钟后追上）",
    ],
    ["catchingUp", null, -40, "catching up", "正在追赶"],
    ["fallingBehind", null, 120, "falling behind (+120 records/s)", "越来越落后（每秒 +120 条）"],
    ["keepingPace", null, 0, "keeping pace", "持平"],
    ["stalled", null, 0, "stalled", "停滞"],
    ["noActiveMembers", null, 0, "no active members", "无活跃成员"],
    ["collecting", null, 0, "measuring…", "正在测量…"],
  ])("%s (%j, %j) is %j", (state, clearInMs, lagRate, english, chinese) => {
    preferences.setLang("en");
    expect(trendText({ state, clearInMs, lagRate })).toBe(english);
    preferences.setLang("zh");
    expect(trendText({ state, clearInMs, lagRate })).toBe(chinese);
  });

  it("flags the states that need the user", () => {
    expect(
      ["fallingBehind", "stalled", "noActiveMembers", "catchingUp"].map(trendAlarming),
    ).toEqual([true, true, true, false]);
  });
});
