import type {
  ResetOffsetsRequest,
  ResetPreviewRow,
  ResetStrategy,
  WithoutCluster,
} from "../../backend";
import type { TextKey } from "../../i18n";

export type { ResetStrategy };

export const RESET_STRATEGIES: readonly ResetStrategy[] = [
  "earliest",
  "latest",
  "timestamp",
  "offset",
  "shift",
];

export const STRATEGY_LABEL_KEYS: Record<ResetStrategy, TextKey> = {
  earliest: "consumers.resetEarliest",
  latest: "consumers.resetLatest",
  timestamp: "consumers.resetTimestamp",
  offset: "consumers.resetOffset",
  shift: "consumers.resetShift",
};

export interface ResetForm {
  strategy: ResetStrategy;
  timestamp: number | null;
  /** Target offsets by partition key; only the fields the user touched, null when emptied. */
  partitions: Record<string, number | null>;
  /** Only for "shift": how far to move each committed offset, back when negative. */
  shift: number | null;
  /** A chosen topic, or null for every topic the group has committed offsets for. */
  topic: string | null;
}

/**
 * The wire name of a partition: topic, "-", partition number. Topic names may contain "-"
 * themselves; the number is whatever follows the last "-".
 */
export function partitionKey(topic: string, partition: number): string {
  return `${topic}-${partition}`;
}

export function freshResetForm(): ResetForm {
  return { strategy: "earliest", timestamp: null, partitions: {}, shift: null, topic: null };
}

/** Input missing for the chosen strategy, as the key of the warning to show; null when complete. */
export function missingResetInput(form: ResetForm): TextKey | null {
  if (form.strategy === "timestamp" && typeof form.timestamp !== "number") {
    return "messages.timestampPlaceholder";
  }
  if (
    form.strategy === "offset" &&
    !Object.values(form.partitions).some((v) => typeof v === "number")
  ) {
    return "consumers.resetOffsetHint";
  }
  if (form.strategy === "shift" && (typeof form.shift !== "number" || form.shift === 0)) {
    return "consumers.shiftMissing";
  }
  return null;
}

/** The reset request body, apart from the cluster. */
export function resetRequestBody(
  group: string,
  form: ResetForm,
): WithoutCluster<ResetOffsetsRequest> {
  return {
    group,
    strategy: form.strategy,
    timestamp: form.strategy === "timestamp" ? form.timestamp : null,
    partitions: form.strategy === "offset" ? { ...form.partitions } : null,
    // missingResetInput has refused a shift without a number.
    ...(form.strategy === "shift" && form.shift !== null ? { shift: form.shift } : {}),
    ...(form.topic && form.strategy !== "offset" ? { topic: form.topic } : {}),
  };
}

/**
 * The request that writes exactly the previewed targets, whatever the strategy was: offsets
 * given per partition, so records arriving meanwhile change nothing of what was shown.
 */
export function applyPreviewBody(group: string, rows: readonly ResetPreviewRow[]) {
  const partitions: Record<string, number> = {};
  for (const row of rows) partitions[partitionKey(row.topic, row.partition)] = row.target;
  return { group, strategy: "offset" as const, timestamp: null, partitions };
}
