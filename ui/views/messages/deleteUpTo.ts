// The confirmation of "Delete records up to here": Kafka deletes every record of the row's
// partition before the offset after the row, so the count is that offset less the partition's
// first one now.
import { formatCount } from "../../format";
import { translate as t } from "../../i18n";

interface Place {
  partition: number;
  offset: number;
}

/** How many records deleting up to `row` removes; null while the partition's start is unknown. */
export function recordsUpTo(row: Place, earliest: number | null): number | null {
  return earliest === null ? null : Math.max(0, row.offset + 1 - earliest);
}

/** The title, sentence and button of the confirmation; without a count when none is known. */
export function deleteUpToConfirmation(topic: string, row: Place, earliest: number | null) {
  const count = recordsUpTo(row, earliest);
  if (count === null)
    return {
      title: t("form.deleteUpTo"),
      message: t("messages.deleteConfirm", {
        topic,
        offset: row.offset,
        partition: row.partition,
      }),
      confirmText: t("messages.delete"),
    };
  const shown = formatCount(count);
  return {
    title: t("form.deleteUpTo"),
    message: t("form.deleteUpToConfirm", {
      count: shown,
      topic,
      partition: row.partition,
      offset: row.offset,
      next: row.offset + 1,
    }),
    confirmText: t("form.deleteUpToButton", { count: shown }),
  };
}
