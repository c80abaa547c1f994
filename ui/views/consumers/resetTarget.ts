import type { ResetPreviewRow } from "../../backend";
import { translate as t } from "../../i18n";
import { timeText } from "../messages/messageText";
import { STRATEGY_LABEL_KEYS, type ResetForm } from "./resetRequest";

// A confirmation lists a few partitions by name; the rest are counted.
const LISTED_PARTITIONS = 5;

/**
 * What a reset will write, for its confirmation: the strategy with its time or shift, the
 * offsets a user typed, and the topic when the reset is limited to one.
 */
export function resetTargetText(form: ResetForm, preview: readonly ResetPreviewRow[]): string {
  const label = t(STRATEGY_LABEL_KEYS[form.strategy]);
  let target = label;
  if (form.strategy === "timestamp") target = `${label} ${timeText(form.timestamp)}`;
  if (form.strategy === "shift") {
    const shift = form.shift ?? 0;
    target = `${label} ${shift > 0 ? "+" : ""}${shift}`;
  }
  if (form.strategy === "offset") {
    const listed = preview
      .slice(0, LISTED_PARTITIONS)
      .map((row) => `${row.topic}-${row.partition} → ${row.target}`);
    const more = preview.length - listed.length;
    target = `${label}: ${listed.join(", ")}${more > 0 ? ` (+${more})` : ""}`;
  }
  if (form.topic && form.strategy !== "offset") target = `${target} · ${form.topic}`;
  return target;
}
