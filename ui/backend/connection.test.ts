// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { createBackendConnection, devBackendFromLocation, type ConnectionDeps } from "./connection";
import { ApiError } from "./apiError";
import type { BackendStatus } from "./types";

const TOKEN = "a".repeat(64);
interface Seen {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}
const seen: Seen[] = [];
let server: Server;
let baseUrl = "";

// A tiny backend: each path answers a fixed status and body.
const routes: Record<string, [number, string]> = {
  "/api/health": [200, '{"version":"t","ready":true}'],
  "/api/empty": [200, ""],
  "/api/json": [200, '{"topics":["a"]}'],
  "/api/not-json": [200, "<html>"],
  "/api/bad": [400, '{"error":"x"}'],
  "/api/bad-empty-error": [400, '{"error":""}'],
  "/api/server": [500, ""],
  "/api/gateway": [502, "Bad Gateway"],
  "/api/coded": [
    404,
    '{"error":"Topic \'t\' does not exist.","code":"topic_not_found","topic":"t"}',
  ],
};

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      seen.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body });
      if (req.url === "/api/slow") return; // never answers
      const [status, text] = routes[req.url ?? ""] ?? [404, ""];
      res.writeHead(status).end(text);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => {
  server.closeAllConnections();
  server.close();
});

function browserConnection(overrides: Partial<ConnectionDeps> = {}) {
  return createBackendConnection({
    insideShell: false,
    invoke: () => Promise.reject(new Error("no shell")),
    devBackend: () => ({ base_url: baseUrl, token: TOKEN }),
    // Generous, so that a busy machine's slow answers are not taken for silence; the one test of
    // the limit itself sets a short one.
    requestTimeoutMs: 10_000,
    probeTimeoutMs: 10_000,
    ...overrides,
  });
}

describe("backendRequest", () => {
  const connection = browserConnection();
  beforeAll(() => connection.init());

  it.each([
    ["2xx with an empty body", "/api/empty", null],
    ["2xx with JSON", "/api/json", { topics: ["a"] }],
    ["2xx that is not JSON", "/api/not-json", null],
  ])("%s resolves with the parsed answer", async (_name, path, expected) => {
    await expect(connection.request(path, { method: "POST", body: {} })).resolves.toEqual(expected);
  });

  it.each([
    ["400 with error", "/api/bad", "x"],
    ["400 with an empty error", "/api/bad-empty-error", "HTTP 400"],
    ["500 with an empty body", "/api/server", "HTTP 500"],
    ["502 that is not JSON", "/api/gateway", "HTTP 502"],
  ])("%s fails with %j", async (_name, path, message) => {
    await expect(connection.request(path, { method: "POST", body: {} })).rejects.toThrow(
      new Error(message),
    );
  });

  it("keeps the code and values of a coded failure beside its sentence", async () => {
    const failure = await connection
      .request("/api/coded", { method: "POST", body: {} })
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({
      message: "Topic 't' does not exist.",
      code: "topic_not_found",
      values: { topic: "t" },
    });
  });

  it("sends the token, and the JSON body with its content type", async () => {
    seen.length = 0;
    await connection.request("/api/json", { method: "POST", body: { a: [1, null] } });
    expect(seen[0]).toMatchObject({ method: "POST", body: '{"a":[1,null]}' });
    expect(seen[0].headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(seen[0].headers["content-type"]).toBe("application/json");
  });

  it("sends neither body nor content type when the body is undefined", async () => {
    seen.length = 0;
    await connection.request("/api/json", { body: undefined });
    expect(seen[0]).toMatchObject({ method: "GET", body: "" });
    expect(seen[0].headers["content-type"]).toBeUndefined();
  });

  it("gives up on a request that does not answer in time, and says so", async () => {
    const impatient = browserConnection({ requestTimeoutMs: 300 });
    await impatient.init();
    await expect(
      impatient.request("/api/slow", { method: "POST", body: {} }),
    ).rejects.toMatchObject({ code: "backend_timeout" });
  });

  it("says the backend did not answer when nothing listens at its address", async () => {
    // A backend that answers the health probe and then stops.
    const stopping = createServer((_req, res) => res.end('{"ready":true}'));
    await new Promise<void>((resolve) => stopping.listen(0, "127.0.0.1", resolve));
    const gone = `http://127.0.0.1:${(stopping.address() as AddressInfo).port}`;
    const orphan = browserConnection({ devBackend: () => ({ base_url: gone, token: TOKEN }) });
    expect((await orphan.init())?.ready).toBe(true);
    stopping.closeAllConnections();
    await new Promise<void>((resolve) => stopping.close(() => resolve()));
    const failure = await orphan.request("/api/json", { method: "POST", body: {} }).catch((e) => e);
    expect(failure).toMatchObject({ code: "backend_unreachable", values: { path: gone } });
  });

  it("fails with backend-not-ready before init, without any traffic", async () => {
    seen.length = 0;
    const fresh = browserConnection();
    await expect(fresh.request("/api/json")).rejects.toThrow(new Error("backend-not-ready"));
    expect(seen).toHaveLength(0);
    expect(fresh.connected).toBe(false);
  });
});

describe("init in a browser", () => {
  it("probes the development backend and lays the health body over the record", async () => {
    const connection = browserConnection();
    const info = await connection.init();
    expect(info).toMatchObject({
      ready: true,
      running: true,
      base_url: baseUrl,
      token: TOKEN,
      version: "t",
    });
    expect(connection.connected).toBe(true);
  });

  it.each([
    ["nothing listening", "http://127.0.0.1:9", TOKEN],
    ["a refused answer", "BASE/nowhere", TOKEN],
  ])("%s gives ready false with message browser", async (_name, base, token) => {
    const connection = browserConnection({
      devBackend: () => ({ base_url: base.replace("BASE", baseUrl), token }),
    });
    expect(await connection.init()).toEqual({ ready: false, message: "browser" });
    expect(connection.connected).toBe(false);
  });
});

describe("init inside the shell", () => {
  const status = (fields: Partial<BackendStatus>): BackendStatus => ({
    running: false,
    ready: false,
    jar_exists: true,
    base_url: null,
    token: null,
    message: null,
    ...fields,
  });

  function shell(statusAnswer: () => Promise<unknown>, startAnswer: () => Promise<unknown>) {
    const invoke = vi.fn((name: string) =>
      name === "backend_status" ? statusAnswer() : startAnswer(),
    );
    const connection = browserConnection({ insideShell: true, invoke });
    const starts = () => invoke.mock.calls.filter(([name]) => name === "backend_start");
    return { connection, invoke, starts };
  }

  it.each([
    [
      "ready",
      status({ ready: true, running: true, base_url: "http://127.0.0.1:1", token: TOKEN }),
      true,
    ],
    ["running but not ready", status({ running: true }), false],
    ["package missing", status({ jar_exists: false, message: "backend jar not found" }), false],
  ])("status %s: no start", async (_name, answer, connected) => {
    const { connection, starts } = shell(
      () => Promise.resolve(answer),
      () => Promise.reject("unexpected"),
    );
    expect(await connection.init()).toEqual(answer);
    expect(starts()).toHaveLength(0);
    expect(connection.connected).toBe(connected);
  });

  it("starts once with null options when stopped and the package exists", async () => {
    const started = status({
      ready: true,
      running: true,
      base_url: "http://127.0.0.1:1",
      token: TOKEN,
    });
    const { connection, starts } = shell(
      () => Promise.resolve(status({})),
      () => Promise.resolve(started),
    );
    expect(await connection.init()).toEqual(started);
    expect(starts()).toEqual([["backend_start", { jarPath: null, javaPath: null, port: null }]]);
    expect(connection.connected).toBe(true);
  });

  it("a second start while one is in flight returns the current status without calling the shell", async () => {
    let finish: (value: unknown) => void = () => {};
    const { connection, starts } = shell(
      () => Promise.resolve(status({})),
      () => new Promise((resolve) => (finish = resolve)),
    );
    const first = connection.start();
    expect(await connection.start()).toBeNull();
    finish(status({ ready: false, message: "backend exited early" }));
    expect(await first).toMatchObject({ message: "backend exited early" });
    expect(starts()).toHaveLength(1);
    expect(connection.state.busy).toBe(false);
  });

  it.each([
    [
      "status fails with a plain string",
      () => Promise.reject("no config directory"),
      () => Promise.resolve(null),
      "no config directory",
    ],
    [
      "start fails with a plain string",
      () => Promise.resolve(status({})),
      () => Promise.reject("java not found"),
      "java not found",
    ],
    [
      "start fails with an Error",
      () => Promise.resolve(status({})),
      () => Promise.reject(new Error("worker died")),
      "worker died",
    ],
  ])(
    "%s: not connected, with the failure's text",
    async (_name, statusAnswer, startAnswer, message) => {
      const { connection } = shell(statusAnswer, startAnswer);
      expect(await connection.init()).toEqual({ ready: false, message });
      expect(connection.connected).toBe(false);
      await expect(connection.request("/api/json")).rejects.toThrow("backend-not-ready");
    },
  );
});

describe("development backend from the URL fragment", () => {
  const env = {} as ImportMetaEnv;
  it.each([
    ["#backend=http%3A%2F%2F127.0.0.1%3A40123&token=abc", "http://127.0.0.1:40123", "abc"],
    ["#backend=http://localhost:5000/&token=t", "http://localhost:5000", "t"],
    ["", "http://127.0.0.1:18080", ""],
    // Never hand the token and cluster passwords to another host.
    ["#backend=https%3A%2F%2Fevil.example&token=t", "http://127.0.0.1:18080", "t"],
    ["#backend=http://127.0.0.1.evil.example:80&token=t", "http://127.0.0.1:18080", "t"],
  ])("%s", (hash, base, token) => {
    expect(devBackendFromLocation(hash, env)).toEqual({ base_url: base, token });
  });
});
