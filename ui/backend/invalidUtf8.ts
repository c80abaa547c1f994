import type { MessageRecord } from "./types";

// Length of the valid UTF-8 sequence at bytes[i], or 0 when the bytes there are not one: the
// backend's rule, so a text made here is the one it would have sent.
function sequenceLength(bytes: Uint8Array, i: number): number {
  const b0 = bytes[i];
  if (b0 < 0x80) return 1;
  const cont = (k: number, lo = 0x80, hi = 0xbf) =>
    k < bytes.length && bytes[k] >= lo && bytes[k] <= hi;
  if (b0 >= 0xc2 && b0 <= 0xdf) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    const lo = b0 === 0xe0 ? 0xa0 : 0x80;
    const hi = b0 === 0xed ? 0x9f : 0xbf;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    const lo = b0 === 0xf0 ? 0x90 : 0x80;
    const hi = b0 === 0xf4 ? 0x8f : 0xbf;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

const utf8 = new TextDecoder("utf-8");

/**
 * The bytes of a Base64 text as the backend shows bytes that are not UTF-8: every byte that does
 * not begin a valid sequence becomes one U+FFFD. (The standard decoder replaces some broken
 * sequences as a whole, which would give a different text.)
 */
export function replacedText(base64: string): string {
  const raw = atob(base64);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  const parts: string[] = [];
  let run = 0;
  for (let i = 0; i < bytes.length;) {
    const n = sequenceLength(bytes, i);
    if (n) {
      i += n;
      continue;
    }
    if (run < i) parts.push(utf8.decode(bytes.subarray(run, i)));
    parts.push("\ufffd");
    run = ++i;
  }
  if (run < bytes.length) parts.push(utf8.decode(bytes.subarray(run)));
  return parts.join("");
}

/**
 * A record of an answer that carried a key or value that is not UTF-8 as Base64 alone, with its
 * `key`/`value` text made here, in the place the backend would have written it.
 */
export function withReplacedText(record: MessageRecord): MessageRecord {
  const keyMissing = record.key === undefined && typeof record.keyBase64 === "string";
  const valueMissing = record.value === undefined && typeof record.valueBase64 === "string";
  if (!keyMissing && !valueMissing) return record;
  const out: Record<string, unknown> = {};
  for (const [name, member] of Object.entries(record)) {
    if (name === "keyBase64" && keyMissing) out.key = replacedText(member as string);
    if (name === "valueBase64" && valueMissing) out.value = replacedText(member as string);
    out[name] = member;
  }
  return out as unknown as MessageRecord;
}
