import { reactive, readonly } from "vue";
import { errorFromBody } from "./apiError";
import { errorText, invoke, shellCommands } from "./bridge";
import { backendTimeout, unansweredRequest } from "./networkFailure";
import type { BackendStatus } from "./types";

/** Options of backend_start; each absent one is sent as null so the shell chooses. */
export interface StartOptions {
  jarPath?: string | null;
  javaPath?: string | null;
  port?: number | null;
}

export interface RequestOptions {
  method?: string;
  /** Any JSON-writable value; undefined means no body and no Content-Type. */
  body?: unknown;
}

/** A backend started by hand, used only outside the shell. */
export interface DevBackend {
  base_url: string;
  token: string;
}

export interface ConnectionDeps {
  insideShell: boolean;
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  devBackend: () => DevBackend;
  /** Limit of one backend request; 60 s unless a test shortens it. */
  requestTimeoutMs?: number;
  /** Limit of the development health probe; 2 s unless a test shortens it. */
  probeTimeoutMs?: number;
}

export const DEFAULT_DEV_BACKEND = "http://127.0.0.1:18080";

// The fragment is outside input: only a loopback http address may receive the token and the
// cluster settings (passwords included) that every request carries.
const LOOPBACK = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\]):\d{1,5}$/;

/**
 * The development backend: `#backend=…&token=…` from the URL fragment when present (the shell's
 * browser mode prints such an address), else the build's settings, else the defaults.
 */
export function devBackendFromLocation(hash: string, env: ImportMetaEnv): DevBackend {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const fromHash = (params.get("backend") ?? "").replace(/\/+$/, "");
  const fromEnv = (env.VITE_RAVLIN_DEV_BACKEND ?? "").replace(/\/+$/, "");
  const base = [fromHash, fromEnv].find((url) => LOOPBACK.test(url)) ?? DEFAULT_DEV_BACKEND;
  return { base_url: base, token: params.get("token") ?? env.VITE_RAVLIN_DEV_TOKEN ?? "" };
}

function notReady(message: string): BackendStatus {
  return { ready: false, message };
}

async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

export function createBackendConnection(deps: ConnectionDeps) {
  const requestTimeoutMs = deps.requestTimeoutMs ?? 60_000;
  const probeTimeoutMs = deps.probeTimeoutMs ?? 2_000;
  const state = reactive({ info: null as BackendStatus | null, busy: false });

  const api = {
    status: () => deps.invoke("backend_status", {}) as Promise<BackendStatus>,
    start: (options: StartOptions = {}) =>
      deps.invoke("backend_start", {
        jarPath: options.jarPath ?? null,
        javaPath: options.javaPath ?? null,
        port: options.port ?? null,
      }) as Promise<BackendStatus>,
  };

  async function probeDevBackend(): Promise<BackendStatus> {
    const dev = deps.devBackend();
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), probeTimeoutMs);
    try {
      const response = await fetch(`${dev.base_url}/api/health`, {
        headers: { Authorization: `Bearer ${dev.token}` },
        signal: controller.signal,
      });
      if (!response.ok) return notReady("browser");
      const body = await readJson(response);
      const extra = body && typeof body === "object" && !Array.isArray(body) ? body : {};
      return { ready: true, running: true, base_url: dev.base_url, token: dev.token, ...extra };
    } catch {
      return notReady("browser");
    } finally {
      clearTimeout(timer);
    }
  }

  async function start(options?: StartOptions): Promise<BackendStatus | null> {
    if (state.busy) return state.info;
    state.busy = true;
    try {
      state.info = await api.start(options);
    } catch (error) {
      state.info = notReady(errorText(error));
    } finally {
      state.busy = false;
    }
    return state.info;
  }

  /** Finds or starts the backend. Called once; the page never polls afterwards. */
  async function init(): Promise<BackendStatus | null> {
    if (!deps.insideShell) {
      state.info = await probeDevBackend();
      return state.info;
    }
    try {
      state.info = await api.status();
    } catch (error) {
      state.info = notReady(errorText(error));
      return state.info;
    }
    const info = state.info;
    if (info && !info.ready && !info.running && info.jar_exists === true) return start();
    return state.info;
  }

  /**
   * One authorised JSON exchange. Resolves with the parsed answer (null when it is not JSON);
   * rejects with the backend's `error` text (an ApiError when the answer has a code),
   * "HTTP <status>", a network or abort error, or "backend-not-ready" without sending anything.
   */
  async function request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    const info = state.info;
    if (!info || !info.ready || !info.base_url || !info.token) {
      throw new Error("backend-not-ready");
    }
    const headers: Record<string, string> = { Authorization: `Bearer ${info.token}` };
    const init: RequestInit = { method: options.method ?? "GET", headers };
    if (options.body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(options.body);
    }
    const controller = new AbortController();
    init.signal = controller.signal;
    const timer = setTimeout(() => controller.abort(), requestTimeoutMs);
    try {
      let response: Response;
      try {
        response = await fetch(`${info.base_url}${path}`, init);
      } catch (failure) {
        if (controller.signal.aborted) throw backendTimeout();
        if (failure instanceof TypeError) throw await unansweredRequest(info.base_url);
        throw failure;
      }
      const parsed = await readJson(response);
      if (!response.ok) throw errorFromBody(parsed, `HTTP ${response.status}`);
      return parsed as T;
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    api,
    state: readonly(state),
    init,
    start,
    request,
    /** True when the last status is ready; every caller checks it before a request. */
    get connected(): boolean {
      return state.info !== null && state.info.ready === true;
    },
  };
}

export type BackendConnection = ReturnType<typeof createBackendConnection>;

export const backendConnection: BackendConnection = createBackendConnection({
  insideShell: shellCommands,
  invoke,
  devBackend: () =>
    devBackendFromLocation(typeof location === "undefined" ? "" : location.hash, import.meta.env),
});

export function backendRequest<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
  return backendConnection.request<T>(path, options);
}
