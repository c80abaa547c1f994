// A windowed table's rows: its columns, how a cell takes its width, the order a heading's clicks
// step through, and the drawn rows themselves.
import { defineComponent, h, type PropType, type StyleValue, type VNode } from "vue";

export interface WindowedColumn<Row> {
  key: string;
  title: string;
  /** Pixels; a growing column starts from this width and takes what the others leave. */
  width: number;
  grow?: boolean;
  /** Sortable by this value when given; rows of equal values keep the order they had. */
  sortValue?: (row: Row) => number | string;
}

export type RowSort = { key: string; direction: "asc" | "desc" } | null;

/** A click on a heading sorts up by it, a second down, a third back to the order of the read. */
export function nextSort(current: RowSort, key: string): RowSort {
  if (current?.key !== key) return { key, direction: "asc" };
  return current.direction === "asc" ? { key, direction: "desc" } : null;
}

/** The rows in the chosen order, as a new array; the same array when no sort is chosen. */
export function sortedRows<Row>(
  rows: readonly Row[],
  columns: readonly WindowedColumn<Row>[],
  sort: RowSort,
): readonly Row[] {
  const valueOf = columns.find((c) => c.key === sort?.key)?.sortValue;
  if (!sort || !valueOf) return rows;
  const sign = sort.direction === "asc" ? 1 : -1;
  // Values are read once each, not once per comparison: thousands of rows sort in a few ms.
  const keyed = rows.map((row, index) => ({ row, index, value: valueOf(row) }));
  keyed.sort((a, b) => {
    const order =
      typeof a.value === "number" && typeof b.value === "number"
        ? a.value - b.value
        : String(a.value) < String(b.value)
          ? -1
          : String(a.value) > String(b.value)
            ? 1
            : 0;
    return sign * order || a.index - b.index;
  });
  return keyed.map((k) => k.row);
}

/** A cell's share of its row; the heading's cell above it gets the same, so the two line up. */
export function cellStyle(column: { width: number; grow?: boolean }): StyleValue {
  return column.grow
    ? { flex: `1 1 ${column.width}px`, minWidth: `${column.width}px` }
    : { flex: `0 0 ${column.width}px`, width: `${column.width}px` };
}

type CellSlot = (scope: { column: WindowedColumn<never>; row: never }) => unknown;

interface DrawnRow {
  row: object;
  columns: readonly unknown[];
  vnode: VNode;
}

/**
 * The drawn rows, each drawn again only when its record or the columns changed. A row is keyed
 * by its record, so when rows move (a scroll, a live tail's new records on top) the rows still
 * in view keep their elements, which are moved rather than redrawn. Vue's own memo keys its
 * cache by position in the list, which every such move changes.
 */
export const WindowedRows = defineComponent({
  name: "WindowedRows",
  props: {
    rows: { type: Array as PropType<readonly object[]>, required: true },
    columns: { type: Array as PropType<readonly WindowedColumn<never>[]>, required: true },
    styles: { type: Map as PropType<Map<string, StyleValue>>, required: true },
    rowKey: {
      type: Function as PropType<(row: never) => string | number | symbol>,
      required: true,
    },
    rowHeight: { type: Number, required: true },
    offset: { type: Number, required: true },
    cell: { type: Function as PropType<CellSlot>, default: undefined },
  },
  setup(props) {
    // Only rows of the last drawing: a vnode drawn earlier and since removed has no element left.
    let drawn = new Map<string | number | symbol, DrawnRow>();
    return () => {
      const next = new Map<string | number | symbol, DrawnRow>();
      const rowStyle = { height: `${props.rowHeight}px` };
      const children = props.rows.map((row) => {
        const key = props.rowKey(row as never);
        const before = drawn.get(key);
        if (before && before.row === row && before.columns === props.columns) {
          next.set(key, before);
          return before.vnode;
        }
        const cells = props.columns.map((column) =>
          h(
            "div",
            {
              key: column.key,
              class: "el-table-v2__row-cell",
              role: "cell",
              style: props.styles.get(column.key),
            },
            props.cell?.({ column, row: row as never }) as VNode[] | undefined,
          ),
        );
        const vnode = h(
          "div",
          { key, class: "el-table-v2__row", role: "row", style: rowStyle },
          cells,
        );
        // A vnode with a memo is handed on as it is, not copied, so the renderer sees the same
        // vnode and leaves the row alone.
        (vnode as VNode & { memo?: unknown[] }).memo = [row, props.columns];
        next.set(key, { row, columns: props.columns, vnode });
        return vnode;
      });
      drawn = next;
      return h(
        "div",
        { class: "windowed-table-rows", style: { transform: `translateY(${props.offset}px)` } },
        children,
      );
    };
  },
});
