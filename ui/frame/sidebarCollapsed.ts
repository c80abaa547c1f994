import { ref, watch } from "vue";
import { readStored, writeStored } from "../preferences";

export const SIDEBAR_COLLAPSED_KEY = "ravlin.sidebar-collapsed.v1";

/** Whether the side bar shows only its icons; kept across restarts like other preferences. */
export const sidebarCollapsed = ref(readStored(SIDEBAR_COLLAPSED_KEY, "") === "1");

watch(sidebarCollapsed, (collapsed) => writeStored(SIDEBAR_COLLAPSED_KEY, collapsed ? "1" : "0"));
