import { KeepAlive, defineComponent, h, type Component, type PropType } from "vue";
import type { ClusterProfile } from "../clusters/profile";
import type { TabId } from "./tabs";
import { VIEWS } from "./workspaceViews";

// The views that hold the user's work (a read, a selection); the overview is cheap to build anew.
const KEPT_VIEWS = ["MessagesView", "TopicsView", "ConsumersView", "SchemasView"];

const PREFIX = "ConnectionViews:";

/** The name under which one connection's views are kept by the workspace. */
export function keptName(profileId: string): string {
  return `${PREFIX}${profileId}`;
}

const holders = new Map<string, Component>();

/**
 * One component per connection, holding that connection's views while another tab is shown.
 * Each carries a name of its own, so the workspace can keep the views of several connections
 * and drop those of a deleted one by its name alone.
 */
export function connectionViews(profileId: string): Component {
  let holder = holders.get(profileId);
  if (!holder) {
    holder = defineComponent({
      name: keptName(profileId),
      props: {
        profile: { type: Object as PropType<ClusterProfile>, required: true },
        activeTab: { type: String as PropType<TabId>, required: true },
      },
      setup(props) {
        return () =>
          h(KeepAlive, { include: KEPT_VIEWS }, [
            h(VIEWS[props.activeTab], { key: props.activeTab, profile: props.profile }),
          ]);
      },
    });
    holders.set(profileId, holder);
  }
  return holder;
}

/** Forgets the holders of connections that are gone, so a new one starts afresh. */
export function forgetConnectionViews(keptIds: readonly string[]): void {
  for (const id of [...holders.keys()]) if (!keptIds.includes(id)) holders.delete(id);
}
