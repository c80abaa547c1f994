/** The rows of a long list that are drawn, and the room left for the rows that are not. */
export interface VirtualWindow {
  /** First drawn row. */
  start: number;
  /** One past the last drawn row. */
  end: number;
  /** Pixels above the first drawn row and below the last one. */
  before: number;
  after: number;
}

/**
 * The rows in view of a list of `count` rows, each `rowHeight` pixels high, scrolled to
 * `scrollTop` in a viewport `viewportHeight` pixels high, with `overscan` rows more on each side
 * so that a quick scroll does not show a blank edge. A viewport not yet measured draws one
 * screenful's worth of rows rather than none.
 */
export function visibleWindow(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  count: number,
  overscan = 8,
): VirtualWindow {
  const viewport = viewportHeight > 0 ? viewportHeight : 30 * rowHeight;
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, first + Math.ceil(viewport / rowHeight) + 1 + overscan);
  return { start, end, before: start * rowHeight, after: (count - end) * rowHeight };
}

/**
 * The scroll position that shows row `index` whole, moving as little as possible: unchanged when
 * the row is already in view.
 */
export function scrollToShow(
  index: number,
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
): number {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewportHeight) return top + rowHeight - viewportHeight;
  return scrollTop;
}

/** The row a key moves to from `index` in a list of `count` rows; null for other keys. */
export function rowAfterKey(key: string, index: number, count: number, pageRows: number) {
  if (count === 0) return null;
  const last = count - 1;
  const moves: Record<string, number> = {
    ArrowDown: index < 0 ? 0 : index + 1,
    ArrowUp: index < 0 ? 0 : index - 1,
    PageDown: Math.max(0, index) + pageRows,
    PageUp: Math.max(0, index) - pageRows,
    Home: 0,
    End: last,
  };
  if (!(key in moves)) return null;
  return Math.min(last, Math.max(0, moves[key]));
}
