import { describe, expect, it } from "vitest";
import type { ConfigSource } from "../../backend";
import { differsFromDefault, shownConfigs } from "./configFilter";

const entry = (name: string, source: ConfigSource) => ({
  name,
  source,
  value: "1",
  readOnly: false,
  sensitive: false,
});

describe("topic config rows", () => {
  const entries = [
    entry("retention.ms", "topic"),
    entry("retention.bytes", "default"),
    entry("segment.ms", "broker"),
    entry("cleanup.policy", "other"),
  ];
  it.each([
    ["everything", "", false, ["retention.ms", "retention.bytes", "segment.ms", "cleanup.policy"]],
    ["only changed", "", true, ["retention.ms", "segment.ms", "cleanup.policy"]],
    ["changed and named", " RETENTION ", true, ["retention.ms"]],
    ["named", "retention", false, ["retention.ms", "retention.bytes"]],
  ])("%s", (_name, filter, onlyChanged, names) => {
    expect(shownConfigs(entries, filter, onlyChanged).map((e) => e.name)).toEqual(names);
  });

  it("counts only the built-in default as unchanged", () => {
    expect(entries.map(differsFromDefault)).toEqual([true, false, true, true]);
  });
});
