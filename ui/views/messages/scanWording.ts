// The words of the Messages form's status line. They name the range the read really covers
// ("the last 100 of each of 3 partitions"), so that a read of the last N is never taken for a
// scan of the whole topic, and they claim no more than is known when a cap ends the read.
import type { ScanProgress } from "../../backend";
import { formatCount } from "../../format";
import { translate as t, type TextKey } from "../../i18n";
import type { QueryForm, ReadPosition } from "./messageRequests";
import { timeText } from "./messageText";

/** The partitions a read covers: the chosen one, or all the topic has (empty while unknown). */
export function readPartitions(form: Pick<QueryForm, "partition">, all: number[]): number[] {
  return form.partition === "" ? all : [form.partition];
}

const KIND: Record<ReadPosition, string> = {
  earliest: "First",
  latest: "Last",
  timestamp: "Time",
  offset: "Offset",
  whole: "Whole",
};

/** The range a read of `form` covers, over `partitions` (see readPartitions). */
export function rangeText(form: QueryForm, partitions: number[]): string {
  const span = partitions.length === 1 ? "One" : partitions.length > 1 ? "Many" : "Each";
  return t(`form.range${KIND[form.position]}${span}` as TextKey, {
    count: formatCount(form.limit ?? 100),
    partitions: formatCount(partitions.length),
    partition: partitions[0],
    time: timeText(form.startTime),
    offset: form.startOffset,
  });
}

/**
 * How the backend said a scan ended: "end", "matchCap", "scanCap", "stopped"; "cut" when the
 * answer broke off; "" while it runs.
 */
export type ScanOutcome = string;

/**
 * The status line of a search (`plain`: a read without conditions, whose every record is
 * shown) over `range`, running or ended as `outcome` says.
 */
export function scanStatusText(
  progress: ScanProgress,
  outcome: ScanOutcome,
  range: string,
  plain: boolean,
): string {
  const values = {
    range,
    scanned: formatCount(progress.scanned),
    planned: formatCount(progress.planned),
    mb: (progress.bytes / 1e6).toFixed(1),
    matches: formatCount(progress.matches),
    rate: formatCount(
      progress.elapsedMs > 0 ? Math.round((progress.scanned * 1000) / progress.elapsedMs) : 0,
    ),
  };
  // A cap reached by the range's last record leaves nothing unread: the read simply finished.
  const readAll = progress.planned > 0 && progress.scanned >= progress.planned;
  switch (outcome) {
    case "":
      return t(plain ? "form.reading" : "form.scanning", values);
    case "end":
      return t(plain ? "form.readDone" : "form.searchDone", values);
    case "matchCap":
      if (readAll) return t(plain ? "form.readDone" : "form.searchDone", values);
      return t(plain ? "form.readCap" : "form.searchCap", values);
    case "scanCap":
      return t("form.scanCap", values);
    case "stopped":
      return t("form.stopped", values);
    case "cut":
      return t("search.outcomeCut");
    default:
      // A reason this page has no words for shows as it came.
      return outcome;
  }
}
