import { describe, expect, it } from "vitest";
import { sideBySide, type DiffRow } from "./schemaDiff";

const shape = (rows: DiffRow[]) =>
  rows.map((r) => `${r.kind}:${r.left?.line ?? "-"}/${r.right?.line ?? "-"}`);

describe("sideBySide", () => {
  it.each([
    ["equal texts face each other", "a\nb\n", "a\nb\n", ["same:1/1", "same:2/2"]],
    [
      "a changed line faces its replacement",
      "a\nb\nc",
      "a\nB\nc",
      ["same:1/1", "changed:2/2", "same:3/3"],
    ],
    ["an added field stands alone", "a\nc", "a\nb\nc", ["same:1/1", "added:-/2", "same:2/3"]],
    ["a removed field stands alone", "a\nb\nc", "a\nc", ["same:1/1", "removed:2/-", "same:3/2"]],
    [
      "two lines replaced by one",
      "a\nb\nc\nd",
      "a\nX\nd",
      ["same:1/1", "changed:2/2", "removed:3/-", "same:4/3"],
    ],
    ["from nothing", "", "a\nb", ["added:-/1", "added:-/2"]],
  ])("%s", (_name, older, newer, expected) => {
    expect(shape(sideBySide(older, newer))).toEqual(expected);
  });

  it("keeps each side's text", () => {
    const rows = sideBySide('{\n  "type": "int"\n}', '{\n  "type": "long"\n}');
    expect(rows[1]).toEqual({
      kind: "changed",
      left: { line: 2, text: '  "type": "int"' },
      right: { line: 2, text: '  "type": "long"' },
    });
  });
});
