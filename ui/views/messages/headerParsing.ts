/**
 * Headers typed one per line as key=value. The first "=" splits a line, so values may hold
 * "="; key and value are trimmed (a CR of CRLF text goes with the trimming). Lines without an
 * "=" or starting with one are dropped silently; a repeated key keeps its last value.
 */
export function parseHeaders(text: string): Record<string, string> {
  const headers = new Map<string, string>();
  if (!text) return {};
  for (const line of text.split("\n")) {
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    headers.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  // fromEntries defines own properties, so a header named "__proto__" stays a header.
  return Object.fromEntries(headers);
}
