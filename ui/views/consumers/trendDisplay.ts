import type { GroupTrend } from "../../backend";
import { translate as t } from "../../i18n";
import { durationText } from "./timeLag";

const rateFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });

/** Records per second, to a tenth. */
export function rateText(recordsPerSecond: unknown): string {
  return typeof recordsPerSecond === "number" && Number.isFinite(recordsPerSecond)
    ? rateFormat.format(recordsPerSecond)
    : "-";
}

/**
 * What the group's lag is doing, in the user's words: "catching up (clears in ~3 min)",
 * "falling behind (+120 records/s)", "stalled"…
 */
export function trendText(trend: Pick<GroupTrend, "state" | "clearInMs" | "lagRate">): string {
  switch (trend.state) {
    case "caughtUp":
      return t("trend.caughtUp");
    case "catchingUp":
      return typeof trend.clearInMs === "number"
        ? t("trend.catchingUpClears", { time: durationText(trend.clearInMs) })
        : t("trend.catchingUp");
    case "keepingPace":
      return t("trend.keepingPace");
    case "fallingBehind":
      return t("trend.fallingBehind", { rate: rateText(trend.lagRate) });
    case "stalled":
      return t("trend.stalled");
    case "noActiveMembers":
      return t("trend.noActiveMembers");
    default:
      return t("trend.collecting");
  }
}

/** Whether the state calls for the user's attention. */
export function trendAlarming(state: unknown): boolean {
  return state === "fallingBehind" || state === "stalled" || state === "noActiveMembers";
}
