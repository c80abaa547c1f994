import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";

// The bridge is read when the page loads, so each case installs it and then loads the bar.
async function mountTopBar(bridge?: (name: string) => Promise<unknown>) {
  vi.resetModules();
  if (bridge) window.__RAVLIN__ = { invoke: vi.fn(bridge) };
  const { default: TopBar } = await import("./TopBar.vue");
  const wrapper = mount(TopBar, {
    global: { stubs: { "el-icon": true, "el-tooltip": { template: "<div><slot /></div>" } } },
  });
  await flushPromises();
  return wrapper;
}

const label = (wrapper: Awaited<ReturnType<typeof mountTopBar>>, i: number) =>
  wrapper.findAll(".window-controls .ctrl-btn")[i].attributes("aria-label");

afterEach(() => {
  delete window.__RAVLIN__;
});

describe("TopBar", () => {
  it("outside the shell shows the brand and the settings button only", async () => {
    const wrapper = await mountTopBar();
    expect(wrapper.find(".window-controls").exists()).toBe(false);
    expect(wrapper.find(".app-topbar-title").text()).toBe("Ravlin");
    await wrapper.find("[data-test=open-settings]").trigger("click");
    expect(wrapper.emitted("open-settings")).toHaveLength(1);
  });

  it("inside the shell reads the maximized state at mount and after its own toggle only", async () => {
    let maximized = true;
    const calls: string[] = [];
    const wrapper = await mountTopBar(async (name) => {
      calls.push(name);
      if (name === "window_toggle_maximize") maximized = !maximized;
      return name === "window_is_maximized" ? maximized : null;
    });
    await vi.waitFor(() => expect(label(wrapper, 1)).toBe("还原"));
    maximized = false; // maximized by other means: the button keeps its form
    await flushPromises();
    expect(label(wrapper, 1)).toBe("还原");
    const toggle = wrapper.findAll(".window-controls .ctrl-btn")[1];
    await toggle.trigger("click"); // maximizes again
    await flushPromises();
    expect(label(wrapper, 1)).toBe("还原");
    await toggle.trigger("click"); // restores, and the state is read again
    await flushPromises();
    expect(label(wrapper, 1)).toBe("最大化");
    await wrapper.findAll(".window-controls .ctrl-btn")[0].trigger("click");
    await wrapper.findAll(".window-controls .ctrl-btn")[2].trigger("click");
    await flushPromises();
    expect(calls).toEqual([
      "window_is_maximized",
      "window_toggle_maximize",
      "window_is_maximized",
      "window_toggle_maximize",
      "window_is_maximized",
      "window_minimize",
      "window_close",
    ]);
  });

  it("ignores failing window operations and keeps the last flag", async () => {
    const calls: string[] = [];
    const wrapper = await mountTopBar(async (name) => {
      calls.push(name);
      if (name === "window_is_maximized") throw "Command window_is_maximized not allowed by ACL";
      throw "boom";
    });
    await vi.waitFor(() => expect(calls).toContain("window_is_maximized"));
    await wrapper.findAll(".window-controls .ctrl-btn")[1].trigger("click");
    await flushPromises();
    expect(label(wrapper, 1)).toBe("最大化");
    expect(calls).toEqual(["window_is_maximized", "window_toggle_maximize"]);
  });
});
