// Streamed answers of the backend: JSON Lines read as they arrive, with the same bearer token
// as every other request (never in the URL) and an abort signal that ends the work in the
// backend too.
import { unansweredRequest } from "./networkFailure";
import { errorFromBody } from "./apiError";
import { backendConnection } from "./connection";

export interface StreamDeps {
  fetch: typeof fetch;
  /** The backend's address and token, or null when it is not ready. */
  backend: () => { base_url: string; token: string } | null;
}

const defaultDeps: StreamDeps = {
  fetch: (...args) => fetch(...args),
  backend: () => {
    const info = backendConnection.state.info;
    if (!info?.ready || !info.base_url || !info.token) return null;
    return { base_url: info.base_url, token: info.token };
  },
};

/**
 * Posts `body` to `path` and hands each line of the answer, parsed, to `onLine` as it arrives.
 * Resolves when the answer ends; rejects with the backend's `error` text for a refused
 * request, with whatever `onLine` throws, with "backend-not-ready", or with the abort error once `signal` aborts.
 */
export async function streamLines(
  path: string,
  body: unknown,
  onLine: (line: unknown) => void,
  signal: AbortSignal,
  deps: StreamDeps = defaultDeps,
): Promise<void> {
  const backend = deps.backend();
  if (!backend) throw new Error("backend-not-ready");
  let response: Response;
  try {
    response = await deps.fetch(`${backend.base_url}${path}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${backend.token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal,
    });
  } catch (failure) {
    // A stop the caller asked for is no failure of the backend's.
    if (!signal.aborted && failure instanceof TypeError)
      throw await unansweredRequest(backend.base_url, deps.fetch);
    throw failure;
  }
  if (!response.ok || !response.body) {
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(await response.text());
    } catch {
      /* not JSON: the status says it */
    }
    throw errorFromBody(parsed, `HTTP ${response.status}`);
  }
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = "";
  const emit = (text: string) => {
    if (text.trim() === "") return;
    let line: unknown;
    try {
      line = JSON.parse(text);
    } catch {
      return; // a line cut by a dropped connection; the stream's end reports the rest
    }
    // Outside the parse's catch: what the caller throws for a line (an error the backend
    // reported) ends the read with that error instead of vanishing.
    onLine(line);
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    pending += value;
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      emit(pending.slice(0, newline));
      pending = pending.slice(newline + 1);
    }
  }
  emit(pending);
}
