import type { MessageRecord } from "../../backend";
import { decodedText } from "./decoding";
import { shownValue, type ShownValue } from "./jsonValue";
import { headerListBytesText, headerListText, headersText } from "./messageText";

/**
 * How much of one text the record's detail shows at first. Laying out a megabyte of wrapped
 * text takes the browser seconds; this much takes a frame, and the rest is a click away.
 */
export const FIRST_SHOWN_CHARS = 20_000;

/** The part of a text that is shown, and how many characters after it are not. */
export interface ShownPart {
  text: string;
  hidden: number;
}

/**
 * The start of `text` up to `limit` characters, ended at the last line break in its final
 * quarter when there is one (an indented JSON text then ends on a whole line), and never
 * between the two halves of a character written as a surrogate pair.
 */
export function firstPart(text: string, limit = FIRST_SHOWN_CHARS): ShownPart {
  if (text.length <= limit) return { text, hidden: 0 };
  let end = limit;
  const lineEnd = text.lastIndexOf("\n", limit - 1);
  if (lineEnd >= limit * 0.75) end = lineEnd;
  else if (/[\uD800-\uDBFF]/.test(text.charAt(end - 1))) end -= 1;
  return { text: text.slice(0, end), hidden: text.length - end };
}

/** The texts one record's detail shows, each made the first time it is asked for. */
export interface RecordDetail {
  value(): ShownValue;
  keyDecoded(): string | null;
  valueDecoded(): string | null;
  headers(): string;
  headerBytes(): string | undefined;
}

function once<T>(make: () => T): () => T {
  let made = false;
  let value: T;
  return () => {
    if (!made) {
      value = make();
      made = true;
    }
    return value;
  };
}

const details = new WeakMap<MessageRecord, RecordDetail>();

/**
 * The detail of `record`, kept with it: opening the same record again indents nothing anew, and
 * a part the dialog does not show (a decoding the record lacks) is never made.
 */
export function recordDetail(record: MessageRecord): RecordDetail {
  let detail = details.get(record);
  if (detail) return detail;
  // The ordered list shows every header, a repeated key too; an answer without it falls back
  // to the object of last values.
  const hasList = Array.isArray(record.headerList);
  detail = {
    value: once(() => shownValue(record.value)),
    keyDecoded: once(() => decodedText(record.keyDecoding)),
    valueDecoded: once(() => decodedText(record.valueDecoding)),
    headers: once(() =>
      hasList ? headerListText(record.headerList) : headersText(record.headers),
    ),
    headerBytes: once(() => {
      if (hasList) return headerListBytesText(record.headerList);
      const bytes = record.headersBase64;
      return bytes && Object.keys(bytes).length ? headersText(bytes) : undefined;
    }),
  };
  details.set(record, detail);
  return detail;
}
