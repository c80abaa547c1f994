// The one place that knows how the desktop shell exposes its command bridge to the page.
import { isTextKey, translate } from "../i18n";
import { ApiError, errorFromBody } from "./apiError";

export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __RAVLIN__?: ShellBridge;
  }
}

function findBridge(): ShellBridge | null {
  if (typeof window === "undefined") return null;
  const bridge = window.__RAVLIN__;
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

const LOOPBACK_HOSTS = ["127.0.0.1", "localhost", "[::1]"];

/**
 * Outside the window, the shell that served the page takes the same commands on its own origin
 * (POST /shell/invoke), for the holder of the token it put in the address's fragment as
 * `shell=`. Null when the page was not served that way.
 */
export function httpBridge(
  where: Pick<Location, "protocol" | "hostname" | "hash">,
  send: typeof fetch = (...a) => fetch(...a),
): ShellBridge | null {
  const token = new URLSearchParams(where.hash.replace(/^#/, "")).get("shell") ?? "";
  if (!/^[0-9a-f]{64}$/.test(token)) return null;
  if (where.protocol !== "http:" || !LOOPBACK_HOSTS.includes(where.hostname)) return null;
  return {
    async invoke(name, args = {}) {
      let response: Response;
      try {
        response = await send("/shell/invoke", {
          method: "POST",
          headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
          body: JSON.stringify({ cmd: name, args }),
          cache: "no-store",
        });
      } catch {
        throw { error: "Ravlin has stopped: start it again", code: "shell_stopped" };
      }
      const body: unknown = await response.json().catch(() => null);
      if (body && typeof body === "object" && "ok" in body) return (body as { ok: unknown }).ok;
      // Rejected with the shell's failure, {error, code, ...values}, as the window's bridge does.
      if (
        body &&
        typeof body === "object" &&
        typeof (body as { error?: unknown }).error === "string"
      )
        throw body;
      throw { error: `The shell answered ${response.status}`, code: "shell_answer_unreadable" };
    },
  };
}

const pageBridge: ShellBridge | null =
  typeof location === "undefined" ? null : httpBridge(location);

/** True when the page runs inside the desktop window; fixed when the page loads. */
export const insideShell: boolean = findBridge() !== null;

/**
 * True when the shell's commands (backend, storage folder, credential store) can be called:
 * inside the window, or on a page the shell serves to a browser.
 */
export const shellCommands: boolean = insideShell || pageBridge !== null;

/**
 * The Error a bridge's rejection stands for: an ApiError when the shell named the failure by a
 * code ({error, code, ...values}), so that errorText words it like the backend's; a plain Error
 * with the text of anything else (a shell that rejects with a bare string).
 */
export function shellFailure(rejection: unknown): Error {
  if (rejection instanceof Error) return rejection;
  if (rejection && typeof rejection === "object" && "error" in rejection)
    return errorFromBody(rejection, "The shell's command failed");
  return new Error(String(rejection));
}

/**
 * Calls a shell command by name. Resolves with its JSON result; rejects with the shell's
 * failure as an Error (see shellFailure). Without a shell it rejects with "no-shell".
 */
export async function invoke<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const bridge = findBridge() ?? pageBridge;
  if (!bridge) throw new Error("no-shell");
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (rejection) {
    throw shellFailure(rejection);
  }
}

// The key of a code's sentence: "topic_not_found" is "errors.topicNotFound".
function sentenceKey(code: string): string {
  return "errors." + code.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

/**
 * The page's own sentence for a failure the backend named by code, in the current language;
 * null for a code the page does not know, or when the failure lacks a value the sentence names.
 */
export function wordedError(error: ApiError): string | null {
  const key = sentenceKey(error.code);
  if (!isTextKey(key)) return null;
  const template = translate(key);
  const values: Record<string, unknown> = { ...error.values };
  const named = [...template.matchAll(/\{([a-z]+)\}/gi)].map((m) => m[1]);
  if (named.some((name) => values[name] === undefined)) return null;
  return translate(key, values);
}

/**
 * The text of a failure: for a failure the backend named by a code the page knows, its
 * sentence in the current language; else an Error's message, else the value itself as text.
 */
export function errorText(error: unknown): string {
  if (error instanceof ApiError) return wordedError(error) ?? error.message;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}

/** The backend's own sentence when errorText shows the page's wording instead; else "". */
export function errorDetail(error: unknown): string {
  if (!(error instanceof ApiError)) return "";
  return errorText(error) === error.message ? "" : error.message;
}
