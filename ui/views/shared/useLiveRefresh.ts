import { onActivated, onDeactivated, onMounted, onUnmounted, watch } from "vue";
import { liveRefreshSeconds } from "./liveRefresh";

export interface LiveRefreshOptions {
  /** Whether a refresh may run now (false while a dialog that shows the data is open, say). */
  allowed?: () => boolean;
}

/**
 * Calls `refresh` every chosen interval while the view is shown: never in a hidden window or a
 * view kept alive behind another tab, never twice at once, and once at once when the window or
 * view comes back after a missed turn. The next turn is counted from the end of the last
 * refresh, so a slow cluster is not asked faster than it answers.
 */
export function useLiveRefresh(
  refresh: () => Promise<unknown> | void,
  options: LiveRefreshOptions = {},
) {
  let shown = true;
  let running = false;
  let missed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const windowHidden = () => typeof document !== "undefined" && document.hidden;

  function schedule() {
    clearTimeout(timer);
    timer = undefined;
    const seconds = liveRefreshSeconds.value;
    if (!shown || seconds <= 0) return;
    timer = setTimeout(turn, seconds * 1000);
  }

  async function turn() {
    timer = undefined;
    if (!shown) return;
    if (windowHidden() || running || (options.allowed && !options.allowed())) {
      missed = true;
      schedule();
      return;
    }
    missed = false;
    running = true;
    try {
      await refresh();
    } finally {
      running = false;
      schedule();
    }
  }

  function comeBack() {
    if (!shown || windowHidden()) return;
    if (missed && liveRefreshSeconds.value > 0) void turn();
    else if (timer === undefined && !running) schedule();
  }

  function onVisibility() {
    if (windowHidden()) missed = true;
    else comeBack();
  }

  onMounted(() => {
    document.addEventListener("visibilitychange", onVisibility);
    schedule();
  });
  onActivated(() => {
    if (shown) return;
    shown = true;
    missed = true;
    comeBack();
  });
  onDeactivated(() => {
    shown = false;
    clearTimeout(timer);
    timer = undefined;
  });
  onUnmounted(() => {
    shown = false;
    clearTimeout(timer);
    document.removeEventListener("visibilitychange", onVisibility);
  });
  watch(liveRefreshSeconds, schedule);
}
