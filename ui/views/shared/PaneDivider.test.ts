import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import PaneDivider from "./PaneDivider.vue";

// A divider whose owner takes every width it is given, as v-model does.
function divider(width: number) {
  const widths: number[] = [];
  const wrapper = mount(PaneDivider, {
    props: {
      min: 180,
      max: 560,
      modelValue: width,
      "onUpdate:modelValue": (value: number) => {
        widths.push(value);
        return wrapper.setProps({ modelValue: value });
      },
    },
  });
  return { wrapper, widths };
}

describe("PaneDivider", () => {
  it.each([
    [280, 500, 560],
    [280, -200, 180],
    [280, 40, 320],
    [200, 0.6, 201],
  ])("dragged from %i px by %i px gives %i px", async (start, travel, width) => {
    const { wrapper, widths } = divider(start);
    await wrapper.trigger("mousedown", { clientX: 100 });
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: 100 + travel }));
    window.dispatchEvent(new MouseEvent("mouseup"));
    // Once released, the pointer moves nothing.
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: 0 }));
    expect(widths).toEqual([width]);
  });

  it("moves by a step with the arrow keys, within the bounds", async () => {
    const { wrapper, widths } = divider(550);
    await wrapper.trigger("keydown", { key: "ArrowRight" });
    await wrapper.trigger("keydown", { key: "ArrowLeft" });
    expect(widths).toEqual([560, 544]);
  });
});
