import { reactive } from "vue";
import { readStored, writeStored } from "../preferences";

export type Reachability = "reachable" | "failed" | "unknown";

export const REACHABILITY_KEY = "ravlin.reachability.v1";

function readStates(): Record<string, Reachability> {
  try {
    const raw: unknown = JSON.parse(readStored(REACHABILITY_KEY, "{}"));
    const states: Record<string, Reachability> = {};
    if (raw && typeof raw === "object" && !Array.isArray(raw))
      for (const [id, state] of Object.entries(raw))
        if (state === "reachable" || state === "failed") states[id] = state;
    return states;
  } catch {
    return {};
  }
}

/**
 * Whether each profile's cluster answered the last time the page asked it something that
 * needs the cluster (the overview, a list of topics or groups, a connection test). Kept across
 * restarts, so the side bar shows the last known state before anything is asked again.
 */
export function createReachability() {
  const states = reactive(readStates());
  const save = () => writeStored(REACHABILITY_KEY, JSON.stringify(states));
  return {
    of(id: string): Reachability {
      return states[id] ?? "unknown";
    },
    note(id: string, reachable: boolean): void {
      const state = reachable ? "reachable" : "failed";
      if (states[id] === state) return;
      states[id] = state;
      save();
    },
    forget(id: string): void {
      if (!(id in states)) return;
      delete states[id];
      save();
    },
  };
}

export const reachability = createReachability();
