import { placeholderText } from "./messageText";

export interface ShownValue {
  text: string;
  json: boolean;
}

/**
 * Re-indents a JSON text that is already known to be valid, two spaces per level. Strings and
 * numbers are copied as written: parsing and printing again would round integers beyond 2^53
 * (64-bit ids are common in Kafka payloads), turn 1.0 into 1 and drop duplicate member names.
 */
export function indentJson(valid: string): string {
  const out: string[] = [];
  let depth = 0;
  let i = 0;
  const newline = () => "\n" + "  ".repeat(depth);
  while (i < valid.length) {
    const ch = valid[i];
    if (ch === '"') {
      let j = i + 1;
      while (valid[j] !== '"') j += valid[j] === "\\" ? 2 : 1;
      out.push(valid.slice(i, j + 1));
      i = j + 1;
      continue;
    }
    if (ch === " " || ch === "\t" || ch === "\n" || ch === "\r") {
      i += 1;
      continue;
    }
    if (ch === "{" || ch === "[") {
      const close = ch === "{" ? "}" : "]";
      let j = i + 1;
      while (" \t\n\r".includes(valid[j])) j += 1;
      if (valid[j] === close) {
        out.push(ch + close);
        i = j + 1;
        continue;
      }
      depth += 1;
      out.push(ch + newline());
    } else if (ch === "}" || ch === "]") {
      depth -= 1;
      out.push(newline() + ch);
    } else if (ch === ",") {
      out.push("," + newline());
    } else if (ch === ":") {
      out.push(": ");
    } else {
      out.push(ch);
    }
    i += 1;
  }
  return out.join("");
}

function isJsonText(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/**
 * The value as the detail dialog shows it. Any complete JSON text counts, bare numbers,
 * strings, true, false and null included, with white space around it allowed.
 */
export function shownValue(value: unknown): ShownValue {
  const placeholder = placeholderText(value);
  if (placeholder) return { text: placeholder, json: false };
  if (typeof value !== "string") return { text: String(value), json: false };
  if (isJsonText(value)) return { text: indentJson(value), json: true };
  return { text: value, json: false };
}
