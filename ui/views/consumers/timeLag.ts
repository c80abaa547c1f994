import { translate as t } from "../../i18n";

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// A number and its unit are never split over two lines ("4 min" stays whole in a narrow cell).
const NBSP = "\u00a0";

/**
 * A span of time in its two largest units: "4 min 12 s", "2 h 5 min", "3 d 4 h" (each number
 * joined to its unit by a no-break space); under a second is "0 s". The sign is the caller's to
 * say.
 */
export function durationText(ms: number): string {
  const span = Math.abs(ms);
  const units: [number, string][] = [
    [DAY, t("lag.unitDay")],
    [HOUR, t("lag.unitHour")],
    [MINUTE, t("lag.unitMinute")],
    [SECOND, t("lag.unitSecond")],
  ];
  const first = units.findIndex(([size]) => span >= size);
  if (first < 0) return `0${NBSP}${t("lag.unitSecond")}`;
  const [size, name] = units[first];
  const whole = Math.floor(span / size);
  const next = units[first + 1];
  const head = `${whole}${NBSP}${name}`;
  if (!next) return head;
  const rest = Math.floor((span - whole * size) / next[0]);
  return rest > 0 ? `${head} ${rest}${NBSP}${next[1]}` : head;
}

/**
 * How far behind a group or partition is in time: "4 min 12 s behind"; "caught up" at 0; a
 * negative age (the record's time is later than this computer's clock) says so rather than
 * pass for no lag; "-" when unknown.
 */
export function timeLagText(ms: unknown): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "-";
  if (ms === 0) return t("lag.caughtUp");
  if (ms < 0) return t("lag.ahead", { time: durationText(ms) });
  return t("lag.behind", { time: durationText(ms) });
}

/** The note that goes with a time lag taken from the broker's clock or from the future. */
export function timeLagNote(ms: unknown, timestampType: unknown): string {
  if (typeof ms === "number" && ms < 0) return t("lag.aheadNote");
  if (timestampType === "logAppend") return t("lag.brokerTimeNote");
  return "";
}
