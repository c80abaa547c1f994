// A virtual table tells its rows apart by a key each row carries. Records have no such field,
// and (partition, offset) may repeat across reads, so each record gets a number of its own the
// first time it is shown, under a symbol that no copy, export or JSON of the record sees.

export const ROW_KEY: unique symbol = Symbol("row");

let lastKey = 0;

/** Gives each record that has none a key, in place, and answers the same array. */
export function keyedRows<T extends object>(records: T[]): T[] {
  for (const record of records) {
    const keyed = record as T & { [ROW_KEY]?: number };
    if (keyed[ROW_KEY] === undefined) keyed[ROW_KEY] = ++lastKey;
  }
  return records;
}
