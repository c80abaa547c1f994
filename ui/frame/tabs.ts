import type { Component } from "vue";
import { ChatDotRound, Document, Files, Odometer, User } from "@element-plus/icons-vue";
import type { TextKey } from "../i18n";

export type TabId = "overview" | "topics" | "messages" | "consumers" | "schemas";

export interface WorkspaceTab {
  id: TabId;
  labelKey: TextKey;
  icon: Component;
}

export const WORKSPACE_TABS: readonly WorkspaceTab[] = [
  { id: "overview", labelKey: "nav.overview", icon: Odometer },
  { id: "topics", labelKey: "nav.topics", icon: Files },
  { id: "messages", labelKey: "nav.messages", icon: ChatDotRound },
  { id: "consumers", labelKey: "nav.consumers", icon: User },
  { id: "schemas", labelKey: "nav.schemas", icon: Document },
];
