// Records that arrive in bursts are handed on in one batch per drawn frame, so the table is
// updated at most once a frame however fast they come.

export interface FrameBatcher<T> {
  add(record: T): void;
  /** Hands on what waits now, without waiting for the next frame. */
  flush(): void;
}

export interface BatchOptions {
  /**
   * At most this many waiting records are kept, the newest: a page whose frames stop (a hidden
   * window draws none) must not gather every record of a busy topic meanwhile. Each batch
   * still counts every record that arrived.
   */
  keep?: number;
  /** When to run the next flush; the next animation frame unless a test says otherwise. */
  schedule?: (run: () => void) => void;
}

/**
 * `send` gets the waiting records, oldest first, and how many arrived since the last batch
 * (more than it gets when some were dropped while waiting).
 */
export function frameBatcher<T>(
  send: (records: T[], arrived: number) => void,
  { keep = Infinity, schedule = (run) => void requestAnimationFrame(run) }: BatchOptions = {},
): FrameBatcher<T> {
  let pending: T[] = [];
  let arrived = 0;
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    if (arrived > 0) send(pending, arrived);
    pending = [];
    arrived = 0;
  };
  return {
    add(record: T) {
      pending.push(record);
      arrived += 1;
      // Cut in steps, not at every record, so a long wait costs a copy now and then.
      if (pending.length >= 2 * keep) pending = pending.slice(pending.length - keep);
      if (!scheduled) {
        scheduled = true;
        schedule(flush);
      }
    },
    flush,
  };
}
