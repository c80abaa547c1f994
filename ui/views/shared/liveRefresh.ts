import { ref } from "vue";
import { readStored, writeStored } from "../../preferences";

export const LIVE_REFRESH_KEY = "ravlin.live-refresh.v1";
/** The intervals offered, in seconds; 0 pauses live refresh. */
export const LIVE_REFRESH_CHOICES = [0, 2, 5, 10, 30, 60] as const;
export const DEFAULT_LIVE_REFRESH_SECONDS = 5;

/** A stored interval, or the default when it is missing or not one of the choices. */
export function normaliseRefreshSeconds(value: unknown): number {
  const seconds = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return (LIVE_REFRESH_CHOICES as readonly unknown[]).includes(seconds)
    ? (seconds as number)
    : DEFAULT_LIVE_REFRESH_SECONDS;
}

/** The interval every live view refreshes at, shared by all of them and kept in preferences. */
export const liveRefreshSeconds = ref(
  normaliseRefreshSeconds(readStored(LIVE_REFRESH_KEY, String(DEFAULT_LIVE_REFRESH_SECONDS))),
);

export function setLiveRefreshSeconds(seconds: number): void {
  liveRefreshSeconds.value = normaliseRefreshSeconds(seconds);
  writeStored(LIVE_REFRESH_KEY, String(liveRefreshSeconds.value));
}
