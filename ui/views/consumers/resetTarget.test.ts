import { afterEach, describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import { timeText } from "../messages/messageText";
import { freshResetForm, type ResetForm } from "./resetRequest";
import { resetTargetText } from "./resetTarget";

afterEach(() => preferences.setLang("zh"));

const row = (partition: number, target: number) => ({
  topic: "orders",
  partition,
  committed: 0,
  target,
  earliest: 0,
  latest: 100,
  lagBefore: 100,
  lagAfter: 100 - target,
});

describe("resetTargetText", () => {
  const at = new Date(2024, 0, 5, 7, 8, 9, 45).getTime();
  it.each<[string, Partial<ResetForm>, number, string]>([
    ["a strategy alone", { strategy: "latest" }, 0, "Latest"],
    [
      "a strategy limited to a topic",
      { strategy: "earliest", topic: "orders" },
      0,
      "Earliest · orders",
    ],
    ["a time", { strategy: "timestamp", timestamp: at }, 0, `By Timestamp ${timeText(at)}`],
    ["a shift back", { strategy: "shift", shift: -3 }, 0, "Shift by -3"],
    ["a shift forward", { strategy: "shift", shift: 2 }, 0, "Shift by +2"],
    ["typed offsets", { strategy: "offset" }, 2, "Specific Offset: orders-0 → 10, orders-1 → 11"],
    [
      "many offsets, counted past five",
      { strategy: "offset" },
      7,
      "Specific Offset: orders-0 → 10, orders-1 → 11, orders-2 → 12, orders-3 → 13, orders-4 → 14 (+2)",
    ],
  ])("%s", (_name, over, rows, shown) => {
    preferences.setLang("en");
    const preview = Array.from({ length: rows }, (_, i) => row(i, 10 + i));
    expect(resetTargetText({ ...freshResetForm(), ...over }, preview)).toBe(shown);
  });
});
