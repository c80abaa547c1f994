import { defineAsyncComponent, type Component } from "vue";
import type { TabId } from "./tabs";

// The views load when first shown, so the first screen carries none of their code (nor the
// components only they use).
const LOADERS: Record<TabId, () => Promise<Component>> = {
  overview: () => import("../views/OverviewView.vue").then((m) => m.default),
  topics: () => import("../views/TopicsView.vue").then((m) => m.default),
  messages: () => import("../views/MessagesView.vue").then((m) => m.default),
  consumers: () => import("../views/ConsumersView.vue").then((m) => m.default),
  schemas: () => import("../views/SchemasView.vue").then((m) => m.default),
};

export const VIEWS = Object.fromEntries(
  Object.entries(LOADERS).map(([tab, load]) => [tab, defineAsyncComponent(load)]),
) as Record<TabId, Component>;

/**
 * Fetches every view once the first screen is drawn, so that a tab opened later shows at once.
 * A view that fails to load here is loaded (and its failure shown) again when it is opened.
 */
export function preloadViews(): void {
  const idle =
    typeof window !== "undefined" && "requestIdleCallback" in window
      ? (run: () => void) => window.requestIdleCallback(run, { timeout: 1000 })
      : (run: () => void) => setTimeout(run, 0);
  idle(() => {
    for (const load of Object.values(LOADERS)) load().catch(() => undefined);
  });
}
