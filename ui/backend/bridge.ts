// The one place that knows how the desktop shell exposes its command bridge to the page.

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

/** True when the page runs inside the desktop shell; fixed when the page loads. */
export const insideShell: boolean = findBridge() !== null;

/**
 * Calls a shell command by name. Resolves with its JSON result; rejects with the shell's
 * error, which arrives as a plain string. Outside the shell it rejects with "no-shell".
 */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = findBridge();
  if (!bridge) return Promise.reject(new Error("no-shell"));
  return bridge.invoke(name, args) as Promise<T>;
}

/** The text of a failure: an Error's message, else the value itself written as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}
