import { preferences, type Lang } from "../preferences";
import { en } from "./en";
import { zh } from "./zh";

export { en, zh };

export const tables: Record<Lang, Record<string, string>> = { en, zh };

export type TranslateParams = Record<string, unknown>;

/**
 * The text of `key` in the current language, or the key itself when the table lacks it.
 * Each `{name}` of `params` is replaced literally, everywhere it occurs; null or undefined
 * values become nothing, and placeholders without an entry stay as written.
 */
export function translate(key: string, params?: TranslateParams): string {
  const table = tables[preferences.lang];
  let text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(value == null ? "" : String(value));
    }
  }
  return text;
}
