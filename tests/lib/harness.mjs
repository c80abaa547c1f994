// The processes of the browser suites: the real backend, the built page on the browser-mode
// origin, and Debian's Chromium through playwright-core. Everything started here is stopped by
// stopAll(), and the backend is killed however the suite's process ends.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { appendFileSync, createReadStream, existsSync, mkdirSync, statSync } from "node:fs";
import { rm } from "node:fs/promises";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const repo = path.resolve(import.meta.dirname, "../..");
export const buildDir = process.env.RAVLIN_BUILD || path.join(repo, "build");
export const distDir = path.join(repo, "dist");
const require = createRequire(path.join(repo, "ui", "package.json"));
const { chromium } = require("playwright-core");

// The backend admits this page origin only, in browser mode; the suites take turns on it.
export const PAGE_PORT = 1420;
const PORT_WAIT_SECONDS = 600;

/** The variable's value; throws when the test broker's environment is missing. */
export function need(name) {
  const value = process.env[name];
  if (!value)
    throw new Error(`${name} is not set: start the test broker (test-broker/broker.sh start test)`);
  return value;
}

/** A folder under the build folder for a suite's screenshots and logs; made when missing. */
export function outputFolder(name) {
  const folder = path.join(buildDir, name);
  mkdirSync(folder, { recursive: true });
  return folder;
}

const cleanups = [];

/** Runs `fn` at stopAll(), after everything started later has stopped. */
export function onStop(fn) {
  cleanups.push(fn);
}

/** Stops everything the suite started, newest first; a failing step does not stop the rest. */
export async function stopAll() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch (error) {
      console.error("cleanup:", error.message);
    }
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** True when nothing accepts connections on the loopback port. */
export function portFree(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => (socket.destroy(), resolve(false)));
    socket.once("error", () => resolve(true));
  });
}

export function stopProcess(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", () => resolve());
    child.kill("SIGKILL");
  });
}

let exitHandlersInstalled = false;
const killAtExit = new Set();

// An interrupted suite must not leave a backend behind: "exit" runs for signals too, once
// they are turned into an exit.
function killWhenTheSuiteEnds(child) {
  killAtExit.add(child);
  child.once("exit", () => killAtExit.delete(child));
  if (exitHandlersInstalled) return;
  exitHandlersInstalled = true;
  process.on("exit", () => {
    for (const c of killAtExit) c.kill("SIGKILL");
  });
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(1));
}

/**
 * Starts build/backend/ravlin-backend on a free port with a fresh token and waits for its
 * health check. Its output goes to `log` when given (appended), else it is kept for the error
 * of a failed start. Answers { baseUrl, token, call(apiPath, body), stop() }.
 */
export async function startBackend({ log } = {}) {
  const binary = path.join(buildDir, "backend", "ravlin-backend");
  if (!existsSync(binary)) throw new Error(`backend not built: ${binary}`);
  const token = randomBytes(32).toString("hex");
  const port = await freePort();
  const baseUrl = `http://127.0.0.1:${port}`;
  const child = spawn(
    binary,
    [`--server.port=${port}`, "--server.address=127.0.0.1", `--app.auth.token=${token}`],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  const keep = (data) => (log ? appendFileSync(log, data) : (output += data));
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  killWhenTheSuiteEnds(child);
  const stop = () => stopProcess(child);
  onStop(stop);
  const logText = () => (log ? `see ${log}` : output);

  const deadline = Date.now() + 30_000;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null)
      throw new Error(`backend exited early:\n${logText()}`);
    try {
      const answer = await fetch(`${baseUrl}/api/health`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (answer.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`backend not healthy within 30 s:\n${logText()}`);
    }
    await sleep(100);
  }

  /** One call of the backend's API, for ground truth beside what the page shows. */
  async function call(apiPath, body) {
    const answer = await fetch(`${baseUrl}${apiPath}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const parsed = await answer.json().catch(() => null);
    if (!answer.ok) throw new Error(`${apiPath}: ${answer.status} ${JSON.stringify(parsed)}`);
    return parsed;
  }
  return { baseUrl, token, call, stop };
}

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".ico": "image/x-icon",
};

/**
 * Serves the built page on 127.0.0.1:1420, the origin the backend admits in browser mode.
 * Paths that name no file answer the entry, as the shell does. Waits while another suite holds
 * the port. Answers { origin, close() }.
 */
export async function servePage(root = distDir) {
  root = path.resolve(root);
  if (!existsSync(path.join(root, "index.html")))
    throw new Error(`page not built: ${root}/index.html is missing (npm run build in ui/)`);
  const handler = (request, response) => {
    let urlPath;
    try {
      urlPath = decodeURIComponent(new URL(request.url, "http://x").pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    let file = path.resolve(root, "." + urlPath);
    if (!file.startsWith(root + path.sep) && file !== root) {
      response.writeHead(403).end();
      return;
    }
    if (!existsSync(file) || statSync(file).isDirectory()) file = path.join(root, "index.html");
    response.writeHead(200, {
      "Content-Type": MIME[path.extname(file)] ?? "application/octet-stream",
    });
    createReadStream(file).pipe(response);
  };
  let server;
  for (let attempt = 0; ; attempt++) {
    // A fresh server for each try: a failed listen leaves its listeners behind.
    server = createServer(handler);
    try {
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(PAGE_PORT, "127.0.0.1", resolve);
      });
      break;
    } catch (error) {
      if (error.code !== "EADDRINUSE" || attempt >= PORT_WAIT_SECONDS)
        throw new Error(`cannot serve the page on 127.0.0.1:${PAGE_PORT}: ${error.message}`);
      if (attempt === 0) console.log(`127.0.0.1:${PAGE_PORT} is busy; waiting for it`);
      await sleep(1000);
    }
  }
  let closed = null;
  const close = () => {
    // Open keep-alive connections would hold the port for the next suite.
    closed ??= new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
    return closed;
  };
  onStop(close);
  return { origin: `http://127.0.0.1:${PAGE_PORT}`, close };
}

/** Waits until nothing listens on the page's port, for programs that serve it themselves. */
export async function waitForPagePort() {
  for (let attempt = 0; !(await portFree(PAGE_PORT)); attempt++) {
    if (attempt >= PORT_WAIT_SECONDS) throw new Error(`port ${PAGE_PORT} stayed busy`);
    if (attempt === 0) console.log(`port ${PAGE_PORT} is busy; waiting for it`);
    await sleep(1000);
  }
}

const CHROMIUM = {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
};

/** Chromium for suites that make their own contexts. Answers { browser, close() }. */
export async function launchChromium() {
  const browser = await chromium.launch(CHROMIUM);
  const close = () => browser.close();
  onStop(close);
  return { browser, close };
}

/** Chromium with one persistent context of the suite's own, clipboard allowed. */
export async function launchBrowser({ viewport = { width: 1440, height: 900 } } = {}) {
  const userDataDir = path.join(
    process.env.TMPDIR || "/tmp",
    `ravlin-chromium-${randomBytes(4).toString("hex")}`,
  );
  const context = await chromium.launchPersistentContext(userDataDir, {
    ...CHROMIUM,
    viewport,
    permissions: ["clipboard-read", "clipboard-write"],
  });
  onStop(async () => {
    await context.close();
    await rm(userDataDir, { recursive: true, force: true });
  });
  return context;
}

/** Runs named checks in order, records every failure, and never stops at the first. */
export function checklist() {
  const failures = [];
  return {
    async step(name, fn) {
      const started = Date.now();
      try {
        await fn();
        console.log(`  ok   ${name} (${Date.now() - started} ms)`);
      } catch (error) {
        failures.push(name);
        console.log(
          `  FAIL ${name}\n       ${String(error?.stack ?? error)
            .split("\n")
            .slice(0, 6)
            .join("\n       ")}`,
        );
      }
    },
    failures,
  };
}
