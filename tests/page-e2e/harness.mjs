// Shared plumbing of the browser suites: the backend process, the static page server on the
// origin the backend allows, and Chromium.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createReadStream, existsSync, openSync, statSync } from "node:fs";
import { createServer } from "node:http";
import net from "node:net";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(repo, "ui", "package.json"));
const { chromium } = require("playwright-core");

export const buildDir = process.env.RAVLIN_BUILD || path.join(repo, "build");
export const outputDir = path.join(buildDir, "page-e2e");

export function need(name) {
  const value = process.env[name];
  if (!value)
    throw new Error(`${name} is not set: start the test broker (test-broker/broker.sh start test)`);
  return value;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts build/backend/ravlin-backend on a free port with a fresh token; resolves once healthy. */
export async function startBackend() {
  const binary = path.join(buildDir, "backend", "ravlin-backend");
  if (!existsSync(binary)) throw new Error(`backend not built: ${binary}`);
  const port = await freePort();
  const token = randomBytes(32).toString("hex");
  const baseUrl = `http://127.0.0.1:${port}`;
  const log = openSync(path.join(outputDir, "backend.log"), "a");
  const child = spawn(
    binary,
    [`--server.port=${port}`, "--server.address=127.0.0.1", `--app.auth.token=${token}`],
    { stdio: ["ignore", log, log], detached: true },
  );
  let exited = null;
  child.on("exit", (code, signal) => (exited = `exited (${code ?? signal})`));
  const kill = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      /* already gone */
    }
  };
  // The backend never outlives the test, however the test ends.
  process.on("exit", kill);
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(1));
  for (let i = 0; i < 120; i++) {
    if (exited) throw new Error(`backend ${exited}; see ${outputDir}/backend.log`);
    try {
      const res = await fetch(`${baseUrl}/api/health`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (res.ok) {
        return {
          baseUrl,
          token,
          stop: kill,
        };
      }
    } catch {
      /* not listening yet */
    }
    await sleep(250);
  }
  kill();
  throw new Error("backend not healthy within 30 s");
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

/**
 * Serves dist/ on 127.0.0.1:1420, the browser-mode origin that the backend allows. Paths that
 * name no file answer the entry, as the shell does. Waits while another run holds the port.
 */
export async function servePage() {
  const dist = path.join(repo, "dist");
  if (!existsSync(path.join(dist, "index.html")))
    throw new Error("dist/index.html missing: run npm run build in ui/");
  const handler = (req, res) => {
    const wanted = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = path.join(dist, path.normalize(wanted));
    if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile())
      file = path.join(dist, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  };
  for (let attempt = 0; ; attempt++) {
    const server = createServer(handler);
    try {
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(1420, "127.0.0.1", resolve);
      });
      return {
        origin: "http://127.0.0.1:1420",
        close: () => {
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      };
    } catch (error) {
      if (error.code !== "EADDRINUSE" || attempt >= 600) throw error;
      if (attempt === 0) console.log("port 1420 is busy; waiting for it");
      await sleep(500);
    }
  }
}

export async function launchChromium() {
  const browser = await chromium.launch({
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
  });
  return {
    browser,
    close: () => browser.close(),
  };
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
