export const STATE_COLOURS = {
  ok: "#67c23a",
  rebalancing: "#e6a23c",
  dead: "#f56c6c",
  unknown: "#a1a1aa",
} as const;

/** Colour of the dot before a group id, by Kafka's group state name. */
export function stateColour(state: unknown): string {
  switch (state) {
    case "Stable":
    case "Empty":
      return STATE_COLOURS.ok;
    case "PreparingRebalance":
    case "CompletingRebalance":
      return STATE_COLOURS.rebalancing;
    case "Dead":
      return STATE_COLOURS.dead;
    default:
      return STATE_COLOURS.unknown;
  }
}

const SHOWN_ASSIGNMENTS = 4;

/** A member's assigned partitions: the first four and " +n" for the rest; "-" for none. */
export function assignmentText(assignments: unknown): string {
  if (!Array.isArray(assignments) || assignments.length === 0) return "-";
  const shown = assignments.slice(0, SHOWN_ASSIGNMENTS).join(", ");
  const rest = assignments.length - SHOWN_ASSIGNMENTS;
  return rest > 0 ? `${shown} +${rest}` : shown;
}

/** "-" for an empty or missing state text. */
export function stateText(state: unknown): string {
  return typeof state === "string" && state !== "" ? state : "-";
}
