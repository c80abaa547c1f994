import { describe, expect, it } from "vitest";
import { defineComponent, h, nextTick } from "vue";
import { mount } from "@vue/test-utils";
import { onTopicRecordsAsked, showTopicRecords } from "./recordsRequest";

function viewOf(profileId: string, opened: string[]) {
  return defineComponent({
    setup() {
      onTopicRecordsAsked(
        () => profileId,
        (topic) => opened.push(topic),
      );
      return () => h("div");
    },
  });
}

describe("onTopicRecordsAsked", () => {
  it("answers an ask made before the view existed, once, and only for its connection", async () => {
    showTopicRecords("a", "orders");
    const openedA: string[] = [];
    const openedB: string[] = [];
    const a = mount(viewOf("a", openedA));
    const b = mount(viewOf("b", openedB));
    expect(openedA).toEqual(["orders"]);

    showTopicRecords("b", "payments");
    await nextTick();
    showTopicRecords("a", "orders");
    await nextTick();
    expect(openedA).toEqual(["orders", "orders"]);
    expect(openedB).toEqual(["payments"]);

    // A view made later for the same connection does not open an ask already answered.
    const later: string[] = [];
    mount(viewOf("a", later));
    expect(later).toEqual([]);
    a.unmount();
    b.unmount();
  });
});
