// Processes of the views suite: the real backend, the built page on the browser-mode origin,
// the Kafka fixture and Chromium. Every process started here is stopped by stopAll().
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { createServer as createNetServer } from "node:net";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const repo = path.resolve(import.meta.dirname, "../..");
const require = createRequire(path.join(repo, "ui/package.json"));
const { chromium } = require("playwright-core");

// The backend admits this page origin only, in browser mode.
const PAGE_PORT = 1420;

const cleanups = [];

export async function stopAll() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch (error) {
      console.error("cleanup:", error.message);
    }
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createNetServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function stopProcess(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", () => resolve());
    child.kill("SIGKILL");
  });
}

/** Starts the backend with a fresh token on a free port and waits for its health check. */
export async function startBackend() {
  const build = process.env.RAVLIN_BUILD || path.join(repo, "build");
  const binary = path.join(build, "backend/ravlin-backend");
  if (!existsSync(binary)) throw new Error(`backend not built: ${binary}`);
  const token = randomBytes(32).toString("hex");
  const port = await freePort();
  const child = spawn(
    binary,
    [`--server.port=${port}`, "--server.address=127.0.0.1", `--app.auth.token=${token}`],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let log = "";
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  cleanups.push(() => stopProcess(child));
  const baseUrl = `http://127.0.0.1:${port}`;
  for (let attempt = 0; attempt < 100; attempt++) {
    if (child.exitCode !== null) throw new Error(`backend exited early:\n${log}`);
    try {
      const answer = await fetch(`${baseUrl}/api/health`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (answer.ok) break;
    } catch {
      // not listening yet
    }
    await sleep(100);
    if (attempt === 99) throw new Error(`backend not healthy in time:\n${log}`);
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
  return { baseUrl, token, call };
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

/** Serves the built page on 127.0.0.1:1420, the origin the backend admits in browser mode. */
export async function servePage(distDir) {
  if (!existsSync(path.join(distDir, "index.html"))) {
    throw new Error(`page not built: ${distDir}/index.html is missing`);
  }
  const root = path.resolve(distDir);
  const server = createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, "http://x").pathname);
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
  });
  // The port is fixed (the backend admits this origin only); another suite may hold it briefly.
  for (let attempt = 0; ; attempt++) {
    try {
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(PAGE_PORT, "127.0.0.1", resolve);
      });
      break;
    } catch (error) {
      if (error.code !== "EADDRINUSE" || attempt >= 120) {
        throw new Error(`cannot serve the page on 127.0.0.1:1420: ${error.message}`);
      }
      if (attempt === 0) console.log("127.0.0.1:1420 is busy; waiting for it");
      await sleep(1000);
    }
  }
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${PAGE_PORT}`;
}

function runJava(args, { keepRunning = false, readyLine } = {}) {
  const classpath = process.env.RAVLIN_KAFKA_CLI_CLASSPATH;
  if (!classpath) throw new Error("RAVLIN_KAFKA_CLI_CLASSPATH is not set (is the test broker up?)");
  const child = spawn(
    "java",
    ["-cp", classpath, path.join(import.meta.dirname, "ViewsFixture.java"), ...args],
    { stdio: ["pipe", "pipe", "pipe"] },
  );
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  if (keepRunning) {
    cleanups.push(async () => {
      child.stdin.end();
      await Promise.race([new Promise((r) => child.once("exit", r)), sleep(5000)]);
      await stopProcess(child);
    });
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`fixture ${args[0]} timed out:\n${out}`));
    }, 90_000);
    child.stdout.on("data", () => {
      if (out.split("\n").includes(readyLine)) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      if (out.split("\n").includes(readyLine)) resolve(child);
      else reject(new Error(`fixture ${args[0]} exited with ${code}:\n${out}`));
    });
  });
}

/** Topics, records and the lagging empty group, named after `prefix`. */
export async function createFixture(bootstrap, prefix) {
  await runJava(["setup", bootstrap, prefix], { readyLine: "ready" });
}

/** A consumer that stays in `group` until the suite ends. */
export async function startLiveConsumer(bootstrap, group, topic) {
  await runJava(["live", bootstrap, group, topic], { keepRunning: true, readyLine: "joined" });
}

export async function launchBrowser() {
  const userDataDir = path.join(
    process.env.TMPDIR || "/tmp",
    `views-e2e-chromium-${randomBytes(4).toString("hex")}`,
  );
  const context = await chromium.launchPersistentContext(userDataDir, {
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
    viewport: { width: 1440, height: 900 },
    permissions: ["clipboard-read", "clipboard-write"],
  });
  cleanups.push(async () => {
    await context.close();
    const { rm } = await import("node:fs/promises");
    await rm(userDataDir, { recursive: true, force: true });
  });
  return context;
}
