// The collapsed side bar shows each connection as a badge: its initials on a colour of its own,
// so that two connections can be told apart without their names.

const BADGE_COLOURS = [
  "#4f6bd8",
  "#0f9d8a",
  "#c2410c",
  "#9333ea",
  "#b45309",
  "#0369a1",
  "#be185d",
  "#15803d",
];

/**
 * Up to two letters: the first of each of the first two words ("Local Dev" → "LD",
 * "orders-prod" → "OP"), or the first two of a single word ("kafka" → "KA", "测试" → "测试").
 */
export function profileInitials(name: string): string {
  const words = name
    .trim()
    .split(/[\s\-_.:/]+/)
    .filter((w) => w !== "");
  if (!words.length) return "?";
  const letters =
    words.length === 1 ? [...words[0]].slice(0, 2) : [[...words[0]][0], [...words[1]][0]];
  return letters.join("").toUpperCase();
}

/** A colour chosen by the profile's id, the same at every start. */
export function profileColour(id: string): string {
  let hash = 0;
  for (const ch of id) hash = (hash * 31 + ch.codePointAt(0)!) >>> 0;
  return BADGE_COLOURS[hash % BADGE_COLOURS.length];
}
