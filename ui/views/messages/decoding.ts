import type { MessageRecord, RecordDecoding } from "../../backend/types";
import { translate as t, type TextKey } from "../../i18n";
import { indentJson } from "./jsonValue";

const FORMAT_KEYS: Record<string, TextKey> = {
  avro: "decoding.avro",
  protobuf: "decoding.protobuf",
  json: "decoding.json",
};

/**
 * How a key or value was read, on one line: "Avro · orders-value v3 · id 17", and for one that
 * was not decoded the reason after it.
 */
export function decodingLine(d: RecordDecoding): string {
  const parts: string[] = [];
  const format = d.format ? FORMAT_KEYS[d.format] : undefined;
  parts.push(format ? t(format) : (d.format ?? t("decoding.schema")));
  if (d.subject) parts.push(d.version ? `${d.subject} v${d.version}` : d.subject);
  parts.push(t("decoding.id", { id: d.schemaId }));
  const line = parts.join(" · ");
  return d.decoded === undefined
    ? `${line} · ${t("decoding.failed", { reason: d.error ?? "" })}`
    : line;
}

/** The decoded JSON indented for reading, or null when there is none. */
export function decodedText(d: RecordDecoding | undefined): string | null {
  return d?.decoded === undefined ? null : indentJson(d.decoded);
}

/** What a table cell shows for the value: the decoded JSON when there is one, else the value. */
export function shownCellValue(row: MessageRecord, part: "key" | "value"): string | null {
  const d = part === "key" ? row.keyDecoding : row.valueDecoding;
  if (d?.decoded !== undefined) return d.decoded;
  return part === "key" ? row.key : row.value;
}

/** The short tag before a decoded value in the table: its format, or "!" when it failed. */
export function decodingBadge(d: RecordDecoding): string {
  const format = d.format ? FORMAT_KEYS[d.format] : undefined;
  const name = format ? t(format) : "?";
  return d.decoded === undefined ? `${name} !` : name;
}
