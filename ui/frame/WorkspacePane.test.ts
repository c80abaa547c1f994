import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent, h, onMounted, onUnmounted } from "vue";
import { describe, expect, it, vi } from "vitest";
import type { ClusterProfile } from "../clusters/profile";
import { newProfileForm } from "../clusters/profile";

// Each view is replaced by a probe that logs its life, so the test sees when the frame builds
// a view anew and when it hands a changed record to the same instance.
const life: string[] = [];
function probe(name: string, componentName: string) {
  return defineComponent({
    name: componentName,
    props: { profile: { type: Object, required: true } },
    setup(props) {
      onMounted(() => life.push(`+${name}:${(props.profile as ClusterProfile).name}`));
      onUnmounted(() => life.push(`-${name}:${(props.profile as ClusterProfile).name}`));
      return () =>
        h("div", { class: "probe" }, `${name}:${(props.profile as ClusterProfile).name}`);
    },
  });
}
vi.mock("../views/OverviewView.vue", () => ({ default: probe("overview", "OverviewView") }));
vi.mock("../views/TopicsView.vue", () => ({ default: probe("topics", "TopicsView") }));
vi.mock("../views/MessagesView.vue", () => ({ default: probe("messages", "MessagesView") }));
vi.mock("../views/ConsumersView.vue", () => ({ default: probe("consumers", "ConsumersView") }));
vi.mock("../views/SchemasView.vue", () => ({ default: probe("schemas", "SchemasView") }));

const { default: WorkspacePane } = await import("./WorkspacePane.vue");

const profile = (id: string, name: string): ClusterProfile => ({
  ...newProfileForm(),
  id,
  createdAt: 1,
  name,
});

describe("WorkspacePane", () => {
  it("keeps a view per tab and profile across switches and edits; the overview is built anew", async () => {
    life.length = 0;
    const a = profile("a", "A");
    const wrapper = mount(WorkspacePane, {
      props: { profile: a, activeTab: "messages", profileIds: ["a", "b"] },
      global: { stubs: { "el-icon": true, "el-empty": true, "el-button": true } },
    });
    // The views load when first shown: each step waits for its view to be there.
    const step = async (props: Record<string, unknown>) => {
      await wrapper.setProps(props);
      await flushPromises();
    };
    await flushPromises();
    await step({ activeTab: "topics" });
    await step({ activeTab: "overview" });
    await step({ activeTab: "messages" });
    await step({ profile: { ...a, name: "A renamed" } });
    expect(wrapper.find(".probe").text()).toBe("messages:A renamed");
    expect(wrapper.find(".workspace-name").text()).toBe("A renamed");
    await step({ profile: profile("b", "B") });
    await step({ profile: { ...a, name: "A renamed" } });
    expect(wrapper.find(".probe").text()).toBe("messages:A renamed");
    expect(life).toEqual(["+messages:A", "+topics:A", "+overview:A", "-overview:A", "+messages:B"]);
    await step({ profile: null });
    expect(wrapper.find(".probe").exists()).toBe(false);
    expect(wrapper.find(".workspace-tabs").exists()).toBe(false);
    expect(wrapper.find(".workspace-empty").exists()).toBe(true);
  });

  it("keeps the last four connections and drops a deleted one's views", async () => {
    life.length = 0;
    const ids = ["a", "b", "c", "d", "e"];
    const wrapper = mount(WorkspacePane, {
      props: { profile: profile("a", "A"), activeTab: "messages", profileIds: ids },
      global: { stubs: { "el-icon": true, "el-empty": true, "el-button": true } },
    });
    const step = async (props: Record<string, unknown>) => {
      await wrapper.setProps(props);
      await flushPromises();
    };
    await flushPromises();
    for (const id of ["b", "c", "d"]) await step({ profile: profile(id, id.toUpperCase()) });
    await step({ profile: profile("a", "A") });
    expect(life).toEqual(["+messages:A", "+messages:B", "+messages:C", "+messages:D"]);

    // A fifth connection: the least recently shown (B) goes.
    await step({ profile: profile("e", "E") });
    expect(life.slice(4).sort()).toEqual(["+messages:E", "-messages:B"]);
    await step({ profile: profile("c", "C") });
    expect(life.slice(6)).toEqual([]);

    // C is deleted while shown, and nothing is selected: its views go, the others stay.
    await step({ profile: null, profileIds: ["a", "d", "e"] });
    expect(life.slice(6)).toEqual(["-messages:C"]);
    await step({ profile: profile("d", "D") });
    expect(life.slice(7)).toEqual([]);
    // A profile made again under the deleted one's id starts afresh.
    await step({ profile: profile("c", "C2"), profileIds: ["a", "b", "c", "d", "e"] });
    expect(life.slice(7)).toEqual(["+messages:C2"]);
    await step({ profile: profile("b", "B") });
    expect(life.slice(8).sort()).toEqual(["+messages:B", "-messages:A"]);
  });

  it("lists the five tabs in order and asks for the pressed one", async () => {
    const wrapper = mount(WorkspacePane, {
      props: { profile: profile("a", "A"), activeTab: "overview", profileIds: ["a"] },
      global: { stubs: { "el-icon": true, "el-empty": true, "el-button": true } },
    });
    await wrapper.find('[data-tab="consumers"]').trigger("click");
    expect(wrapper.emitted("update:activeTab")).toEqual([["consumers"]]);
    expect(wrapper.findAll(".tab-btn").map((b) => b.attributes("data-tab"))).toEqual([
      "overview",
      "topics",
      "messages",
      "consumers",
      "schemas",
    ]);
  });
});
