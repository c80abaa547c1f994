import type { ResetStrategy } from "../../backend";

export type { ResetStrategy };

export const RESET_STRATEGIES: readonly ResetStrategy[] = [
  "earliest",
  "latest",
  "timestamp",
  "offset",
];

export const STRATEGY_LABEL_KEYS: Record<ResetStrategy, string> = {
  earliest: "consumers.resetEarliest",
  latest: "consumers.resetLatest",
  timestamp: "consumers.resetTimestamp",
  offset: "consumers.resetOffset",
};

export interface ResetForm {
  strategy: ResetStrategy;
  timestamp: number | null;
  /** Target offsets by partition key; only the fields the user touched, null when emptied. */
  partitions: Record<string, number | null>;
}

/**
 * The wire name of a partition: topic, "-", partition number. Topic names may contain "-"
 * themselves; the number is whatever follows the last "-".
 */
export function partitionKey(topic: string, partition: number): string {
  return `${topic}-${partition}`;
}

export function freshResetForm(): ResetForm {
  return { strategy: "earliest", timestamp: null, partitions: {} };
}

/** Input missing for the chosen strategy, as the key of the warning to show; null when complete. */
export function missingResetInput(form: ResetForm): string | null {
  if (form.strategy === "timestamp" && typeof form.timestamp !== "number") {
    return "messages.timestampPlaceholder";
  }
  if (
    form.strategy === "offset" &&
    !Object.values(form.partitions).some((v) => typeof v === "number")
  ) {
    return "consumers.resetOffsetHint";
  }
  return null;
}

/** The reset request body, apart from the cluster. */
export function resetRequestBody(group: string, form: ResetForm) {
  return {
    group,
    strategy: form.strategy,
    timestamp: form.strategy === "timestamp" ? form.timestamp : null,
    partitions: form.strategy === "offset" ? { ...form.partitions } : null,
  };
}
