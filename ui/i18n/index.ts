import { preferences, type Lang } from "../preferences";
import { en, type TextKey } from "./en";
import { zh } from "./zh";

export { en, zh, type TextKey };

export const tables: Record<Lang, Record<TextKey, string>> = { en, zh };

export type TranslateParams = Record<string, unknown>;

/** The names of the `{name}` placeholders in a text. */
export type PlaceholderNames<Text extends string> =
  Text extends `${string}{${infer Name}}${infer Rest}` ? Name | PlaceholderNames<Rest> : never;

/**
 * What `translate` takes after the key. A key written in the code gets its text's placeholders
 * checked: each one is given, no other; a text without placeholders takes none. A key that is
 * only known to be some text key (chosen at run time) takes any parameters.
 */
export type TranslateArgs<Key extends TextKey> = TextKey extends Key
  ? [params?: TranslateParams]
  : [PlaceholderNames<(typeof en)[Key]>] extends [never]
    ? []
    : [params: Record<PlaceholderNames<(typeof en)[Key]>, unknown>];

/** Whether a string made at run time (a backend's error code, say) names a text. */
export function isTextKey(key: string): key is TextKey {
  return Object.prototype.hasOwnProperty.call(en, key);
}

/**
 * The text of `key` in the current language. Each `{name}` of `params` is replaced literally,
 * everywhere it occurs; null or undefined values become nothing, and placeholders without an
 * entry stay as written.
 */
export function translate<Key extends TextKey>(key: Key, ...args: TranslateArgs<Key>): string {
  const params: TranslateParams | undefined = args[0];
  const table = tables[preferences.lang];
  // A key smuggled past the type check (a cast) still shows itself rather than nothing.
  let text: string = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(value == null ? "" : String(value));
    }
  }
  return text;
}
