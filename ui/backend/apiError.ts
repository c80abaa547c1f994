// A failure the backend or the desktop shell answered: its English sentence as the message, and
// the stable code with the values it names, so the page can say it in the user's language.
import type { ErrorBody } from "./types";

/** What the desktop shell's failures name; `reason` is the system's own account, untranslated. */
export interface ShellErrorValues {
  command?: string;
  argument?: string;
  path?: string;
  reason?: string;
}

export type ErrorValues = Pick<ErrorBody, "topic" | "group" | "partition" | "offset" | "broker"> &
  ShellErrorValues;

const TEXT_VALUES = ["topic", "group", "broker", "command", "argument", "path", "reason"] as const;

export class ApiError extends Error {
  readonly code: string;
  readonly values: ErrorValues;

  constructor(message: string, code: string, values: ErrorValues = {}) {
    super(message);
    this.name = "ApiError";
    this.code = code;
    this.values = values;
  }
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function integer(value: unknown): number | undefined {
  return typeof value === "number" && Number.isInteger(value) ? value : undefined;
}

/**
 * The failure an error answer (or a streamed "error" line) describes: an ApiError when it
 * carries a code, a plain Error with its sentence otherwise, and `fallback` as the message
 * when it has no sentence at all.
 */
export function errorFromBody(body: unknown, fallback: string): Error {
  const b = body && typeof body === "object" ? (body as Record<string, unknown>) : {};
  const message = text(b.error) ?? fallback;
  const code = text(b.code);
  if (!code) return new Error(message);
  const values: ErrorValues = {};
  for (const name of TEXT_VALUES) {
    const value = text(b[name]);
    if (value !== undefined) values[name] = value;
  }
  const partition = integer(b.partition);
  const offset = integer(b.offset);
  if (partition !== undefined) values.partition = partition;
  if (offset !== undefined) values.offset = offset;
  return new ApiError(message, code, values);
}
