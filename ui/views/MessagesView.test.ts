import { mount } from "@vue/test-utils";
import { defineComponent, h } from "vue";
import { describe, expect, it, vi } from "vitest";
import { newProfileForm, type ClusterProfile } from "../clusters/profile";

// The backend is offline: every call the view makes must first pass the readiness check,
// which warns instead of sending.
const backendRequest = vi.fn(async () => ({}));
vi.mock("../backend", () => ({ backendRequest, backendConnection: { connected: false } }));
const toastWarning = vi.fn();
vi.mock("../feedback", () => ({
  toastWarning,
  toastError: vi.fn(),
  toastSuccess: vi.fn(),
  confirmWarning: vi.fn(async () => true),
  failureText: (key: string) => key,
}));

// A select that picks "orders" when clicked, as a user choosing a topic would.
const PickingSelect = defineComponent({
  name: "ElSelect",
  emits: ["update:modelValue", "change"],
  setup(_props, { emit, attrs }) {
    return () =>
      h("button", {
        "data-test": attrs["data-test"],
        onClick: () => {
          emit("update:modelValue", "orders");
          emit("change", "orders");
        },
      });
  },
});

const { default: MessagesView } = await import("./MessagesView.vue");

describe("MessagesView with the backend offline", () => {
  it("sends nothing when a topic is chosen, and says why", async () => {
    const profile: ClusterProfile = { ...newProfileForm(), id: "p", createdAt: 1, name: "dev" };
    const wrapper = mount(MessagesView, {
      props: { profile },
      global: {
        stubs: {
          ElSelect: PickingSelect,
          ElOption: true,
          ElTable: true,
          ElTableColumn: true,
          ElDatePicker: true,
          ElInputNumber: true,
          MessageDetailDialog: true,
          ProduceDialog: true,
        },
      },
    });
    toastWarning.mockClear();
    await wrapper.find("[data-test=query-topic]").trigger("click");
    await Promise.resolve();
    expect(backendRequest).not.toHaveBeenCalled();
    expect(toastWarning).toHaveBeenCalledTimes(1);
  });
});
