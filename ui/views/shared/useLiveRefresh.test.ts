// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h, KeepAlive, nextTick, ref } from "vue";
import { mount } from "@vue/test-utils";
import { useLiveRefresh } from "./useLiveRefresh";
import { setLiveRefreshSeconds } from "./liveRefresh";

// A view kept alive behind a switch, as the workspace keeps its views behind tabs.
function harness(refresh: () => Promise<unknown> | void, allowed = () => true) {
  const Live = defineComponent({
    name: "LiveView",
    setup() {
      useLiveRefresh(refresh, { allowed });
      return () => h("div", "live");
    },
  });
  const Other = defineComponent({ name: "OtherView", render: () => h("div", "other") });
  const shown = ref<"live" | "other">("live");
  const wrapper = mount(
    defineComponent({
      setup: () => () => h(KeepAlive, null, [shown.value === "live" ? h(Live) : h(Other)]),
    }),
  );
  return { wrapper, shown };
}

function setWindowHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("useLiveRefresh", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setWindowHidden(false);
    setLiveRefreshSeconds(5);
  });
  afterEach(() => {
    vi.useRealTimers();
    setLiveRefreshSeconds(5);
  });

  it("refreshes every interval, and not while a refresh is still running", async () => {
    let finish: () => void = () => {};
    const refresh = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    harness(refresh);
    await vi.advanceTimersByTimeAsync(4999);
    expect(refresh).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20000);
    expect(refresh).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(5000);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it("pauses in a hidden window and catches up once when it is shown", async () => {
    const refresh = vi.fn();
    harness(refresh);
    setWindowHidden(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(refresh).toHaveBeenCalledTimes(0);
    setWindowHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("pauses in a view kept alive behind another", async () => {
    const refresh = vi.fn();
    const { shown } = harness(refresh);
    shown.value = "other";
    await nextTick();
    await vi.advanceTimersByTimeAsync(60000);
    expect(refresh).toHaveBeenCalledTimes(0);
    shown.value = "live";
    await nextTick();
    await vi.advanceTimersByTimeAsync(0);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("follows the chosen interval, paused at 0, and waits while not allowed", async () => {
    const refresh = vi.fn();
    let allowed = true;
    harness(refresh, () => allowed);
    setLiveRefreshSeconds(0);
    await vi.advanceTimersByTimeAsync(60000);
    expect(refresh).toHaveBeenCalledTimes(0);
    setLiveRefreshSeconds(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(refresh).toHaveBeenCalledTimes(1);
    allowed = false;
    await vi.advanceTimersByTimeAsync(10000);
    expect(refresh).toHaveBeenCalledTimes(1);
    allowed = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it("keeps the choice in preferences and refuses intervals it does not offer", () => {
    setLiveRefreshSeconds(10);
    expect(localStorage.getItem("ravlin.live-refresh.v1")).toBe("10");
    setLiveRefreshSeconds(7);
    expect(localStorage.getItem("ravlin.live-refresh.v1")).toBe("5");
  });
});
