import { diffLines } from "diff";

/** One side of a row of the side-by-side comparison: the line's number in its text and the line. */
export interface DiffCell {
  line: number;
  text: string;
}

/** A row of the comparison: the same line on both sides, or a change with one or both sides. */
export interface DiffRow {
  kind: "same" | "changed" | "removed" | "added";
  left: DiffCell | null;
  right: DiffCell | null;
}

function linesOf(value: string): string[] {
  const lines = value.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

/**
 * Two texts line by line, side by side: unchanged lines face each other, a run of removed lines
 * faces the run of added lines that replaced it (as "changed" rows while both have lines), and
 * what is left of either run stands alone.
 */
export function sideBySide(older: string, newer: string): DiffRow[] {
  const rows: DiffRow[] = [];
  let left = 1;
  let right = 1;
  let removed: string[] = [];
  const flush = (added: string[]) => {
    const n = Math.max(removed.length, added.length);
    for (let i = 0; i < n; i++) {
      const l = i < removed.length ? { line: left++, text: removed[i] } : null;
      const r = i < added.length ? { line: right++, text: added[i] } : null;
      rows.push({ kind: l && r ? "changed" : l ? "removed" : "added", left: l, right: r });
    }
    removed = [];
  };
  for (const part of diffLines(older, newer)) {
    const lines = linesOf(part.value);
    if (part.removed) {
      removed.push(...lines);
    } else if (part.added) {
      flush(lines);
    } else {
      flush([]);
      for (const text of lines)
        rows.push({
          kind: "same",
          left: { line: left++, text },
          right: { line: right++, text },
        });
    }
  }
  flush([]);
  return rows;
}
