import { translate } from "../../i18n";

export const KEY_CELL_LIMIT = 24;
export const VALUE_CELL_LIMIT = 80;

// What stands for a key or value that is absent, one of zero bytes, and a record without
// headers, in the current language.
const nullText = () => translate("words.nullText");
const emptyText = () => translate("words.emptyText");
const noHeadersText = () => translate("words.noHeaders");

// Counted in code points, so an emoji or other astral character is never cut in half.
function firstCodePoints(text: string, limit: number): string | null {
  if (text.length <= limit) return null;
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === limit) return text.slice(0, end);
    count += 1;
    end += ch.length;
  }
  return null;
}

/** The null text for a key or value that is absent, the empty text for zero bytes, else undefined. */
export function placeholderText(value: unknown): string | undefined {
  if (value === null || value === undefined) return nullText();
  if (value === "") return emptyText();
  return undefined;
}

/** Table cell text: the null or empty text, else cut to `limit` characters plus "…". */
export function cellText(value: unknown, limit: number): string {
  const placeholder = placeholderText(value);
  if (placeholder) return placeholder;
  const text = String(value);
  const head = firstCodePoints(text, limit);
  return head === null ? text : `${head}…`;
}

const two = (n: number) => String(n).padStart(2, "0");

/**
 * Record time in local time to the millisecond, "YYYY-MM-DD HH:mm:ss.SSS": records a few
 * milliseconds apart must read apart. 0, negative and non-numbers are "-".
 */
export function timeText(timestamp: unknown): string {
  if (typeof timestamp !== "number" || !Number.isFinite(timestamp) || timestamp <= 0) return "-";
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return "-";
  const date = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  return `${date} ${time}.${String(d.getMilliseconds()).padStart(3, "0")}`;
}

/** The whole key for the detail dialog; the null text for a null key, the empty text for an empty one. */
export function detailKeyText(key: unknown): string {
  return placeholderText(key) ?? String(key);
}

/** One "key: value" line per header in answer order, or the no-headers text. */
export function headersText(headers: unknown): string {
  if (!headers || typeof headers !== "object") return noHeadersText();
  const lines = Object.entries(headers as Record<string, unknown>).map(
    ([name, value]) =>
      `${name}: ${value === null || value === undefined ? nullText() : String(value)}`,
  );
  return lines.length ? lines.join("\n") : noHeadersText();
}

// Control characters (a NUL inside a header key, say) would not show at all: their pictures do.
function visibleControls(text: string): string {
  // eslint-disable-next-line no-control-regex -- matching control characters is the point
  return text.replace(/[\u0000-\u0008\u000a-\u001f]/g, (c) =>
    String.fromCharCode(0x2400 + c.charCodeAt(0)),
  );
}

interface HeaderEntry {
  key?: unknown;
  value?: unknown;
  keyBase64?: unknown;
  valueBase64?: unknown;
}

function headerEntries(list: unknown): HeaderEntry[] {
  return Array.isArray(list)
    ? list.filter((e): e is HeaderEntry => !!e && typeof e === "object")
    : [];
}

/** One "key: value" line per header of the ordered list, repeated keys included, or the no-headers text. */
export function headerListText(list: unknown): string {
  const lines = headerEntries(list).map(
    (h) =>
      `${visibleControls(String(h.key ?? ""))}: ${h.value === null || h.value === undefined ? nullText() : visibleControls(String(h.value))}`,
  );
  return lines.length ? lines.join("\n") : noHeadersText();
}

/**
 * The exact bytes of the headers whose key or value is not UTF-8: one line each, the Base64 of
 * those parts and the text of the others. Undefined when every header is text.
 */
export function headerListBytesText(list: unknown): string | undefined {
  const lines = headerEntries(list)
    .filter((h) => typeof h.keyBase64 === "string" || typeof h.valueBase64 === "string")
    .map((h) => {
      const key =
        typeof h.keyBase64 === "string" ? h.keyBase64 : visibleControls(String(h.key ?? ""));
      const value =
        typeof h.valueBase64 === "string"
          ? h.valueBase64
          : h.value === null
            ? nullText()
            : String(h.value ?? "");
      return `${key}: ${value}`;
    });
  return lines.length ? lines.join("\n") : undefined;
}
