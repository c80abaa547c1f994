import { describe, expect, it } from "vitest";
import { collidingTopics, configMap, topicNameProblem } from "./topicAdmin";

describe("topic names", () => {
  it.each([
    ["orders", null],
    ["payments.v1_retry-2", null],
    ["a".repeat(249), null],
    ["", "topics.nameEmpty"],
    [".", "topics.nameDots"],
    ["..", "topics.nameDots"],
    ["...", null],
    ["a".repeat(250), "topics.nameTooLong"],
    ["has space", "topics.nameChars"],
    ["tést", "topics.nameChars"],
    ["a/b", "topics.nameChars"],
  ])("%j: %s", (name, key) => {
    expect(topicNameProblem(name)?.key ?? null).toBe(key);
  });

  it("finds the names that differ only by '.' versus '_', but not the name itself", () => {
    const existing = ["a.b", "a_b", "a-b", "x.y.z"];
    expect(collidingTopics("a_b", existing)).toEqual(["a.b"]);
    expect(collidingTopics("a.b", existing)).toEqual(["a_b"]);
    expect(collidingTopics("x_y.z", existing)).toEqual(["x.y.z"]);
    expect(collidingTopics("a-b", existing)).toEqual([]);
  });
});

describe("config rows", () => {
  it.each([
    ["empty rows are skipped", [{ name: "", value: "" }], { configs: {} }],
    [
      "names are trimmed, values kept",
      [{ name: " retention.ms ", value: " 1000" }],
      { configs: { "retention.ms": " 1000" } },
    ],
    [
      "a name without a value",
      [{ name: "cleanup.policy", value: "" }],
      { problem: { key: "topics.configIncomplete" } },
    ],
    [
      "a value without a name",
      [{ name: "", value: "compact" }],
      { problem: { key: "topics.configIncomplete" } },
    ],
    [
      "the same name twice",
      [
        { name: "retention.ms", value: "1" },
        { name: "retention.ms", value: "2" },
      ],
      { problem: { key: "topics.configTwice", params: { name: "retention.ms" } } },
    ],
  ])("%s", (_name, rows, expected) => {
    expect(configMap(rows)).toEqual(expected);
  });
});
