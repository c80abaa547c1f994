import { translate as t, type TextKey } from "../../i18n";

type Unit = "ms" | "bytes" | "minutes" | "hours";

// Settings whose unit the name's suffix does not give.
const KNOWN_UNITS: Record<string, Unit> = {
  "log.retention.hours": "hours",
  "log.retention.minutes": "minutes",
  "log.roll.hours": "hours",
  "log.roll.jitter.hours": "hours",
  "offsets.retention.minutes": "minutes",
};

/** The unit of a Kafka setting's value, from its name; null where the name does not say. */
export function configUnit(name: string): Unit | null {
  if (KNOWN_UNITS[name]) return KNOWN_UNITS[name];
  if (name.endsWith(".ms")) return "ms";
  if (name.endsWith(".bytes")) return "bytes";
  return null;
}

// Kafka writes "no limit" as -1, or as the largest long for the time settings.
const NO_LIMIT = new Set(["-1", "9223372036854775807"]);

const DURATION_PARTS: [ms: number, one: TextKey, many: TextKey][] = [
  [86_400_000, "units.day", "units.days"],
  [3_600_000, "units.hour", "units.hours"],
  [60_000, "units.minute", "units.minutes"],
  [1_000, "units.second", "units.seconds"],
  [1, "units.millisecond", "units.milliseconds"],
];

// The two largest whole units ("1 day 12 hours"); "≈" where smaller ones are left out.
function durationText(ms: number): string {
  const parts: string[] = [];
  let rest = ms;
  for (const [size, one, many] of DURATION_PARTS) {
    const count = Math.floor(rest / size);
    if (count === 0) {
      if (parts.length) break;
      continue;
    }
    parts.push(t(count === 1 ? one : many, { count }));
    rest -= count * size;
    if (parts.length === 2) break;
  }
  const text = parts.join(" ");
  return rest > 0 ? `≈ ${text}` : text;
}

const BYTE_UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];

function bytesText(bytes: number): string {
  let unit = 0;
  while (unit < BYTE_UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  const scaled = bytes / 1024 ** unit;
  const shown = Number(scaled.toFixed(2));
  return `${shown === scaled ? "" : "≈ "}${shown} ${BYTE_UNITS[unit]}`;
}

const UNIT_MS: Record<Exclude<Unit, "bytes">, number> = {
  ms: 1,
  minutes: 60_000,
  hours: 3_600_000,
};

/**
 * A setting's value in a unit a person reads at a glance (604800000 for `retention.ms` is
 * "7 days", 1073741824 for `segment.bytes` is "1 GiB"), shown beside the raw value, which stays
 * what is edited and sent. Null where it would add nothing: an unknown unit, a value that is not
 * a whole number, zero, or a value already in its plainest form (500 bytes).
 */
export function readableConfigValue(name: string, value: string | null | undefined): string | null {
  const unit = configUnit(name);
  if (!unit || value == null) return null;
  const raw = value.trim();
  if (NO_LIMIT.has(raw)) return t("units.noLimit");
  if (!/^\d+$/.test(raw)) return null;
  const number = Number(raw);
  if (number === 0 || !Number.isSafeInteger(number)) return null;
  if (unit === "bytes") return number < 1024 ? null : bytesText(number);
  return durationText(number * UNIT_MS[unit]);
}
