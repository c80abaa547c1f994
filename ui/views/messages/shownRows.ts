// The rows the table shows, named for an export: per partition the offsets, sorted and without
// repeats. The backend re-reads those records, so their exact bytes never pass through the page.
export interface ShownPosition {
  partition: number;
  offset: number;
}

export function shownOffsets(rows: readonly ShownPosition[]): Record<string, number[]> {
  const byPartition = new Map<number, Set<number>>();
  for (const r of rows) {
    let offsets = byPartition.get(r.partition);
    if (!offsets) byPartition.set(r.partition, (offsets = new Set()));
    offsets.add(r.offset);
  }
  const named: Record<string, number[]> = {};
  for (const [partition, offsets] of [...byPartition].sort((a, b) => a[0] - b[0]))
    named[String(partition)] = [...offsets].sort((a, b) => a - b);
  return named;
}
