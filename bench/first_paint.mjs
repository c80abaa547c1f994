// The page's first paint, median of 5 cold loads, printed as rows of the benchmark table:
//  - browser mode: Chromium opening the address `ravlin --serve` prints, each load in a fresh
//    context (an empty cache), from the navigation's start to the first contentful paint; beside
//    it the same page from a server that compresses every file with Brotli on each request and
//    forbids caching, as the program's page server did before;
//  - the window: from starting the program (through WebKitWebDriver, which starts it) to the
//    page's first contentful paint, beside Chromium's cold start on the same page.
// Run by bench/first_paint.sh inside a display of its own; needs build/ravlin and dist/.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { brotliCompressSync } from "node:zlib";
import { distDir, freePort, launchChromium, stopAll, stopProcess } from "../tests/lib/harness.mjs";
import { median, privateEnvironment, ravlin, row, serveBrowserMode } from "./page_lib.mjs";

const RUNS = 5;

// In the page: the first contentful paint's time since the navigation started, and the same
// instant on the wall clock, once the paint has happened.
const FIRST_PAINT = `return new Promise((resolve) => {
  const answer = (entry) => resolve({ sinceNavigation: entry.startTime,
    wallClock: performance.timeOrigin + entry.startTime });
  const seen = performance.getEntriesByName("first-contentful-paint")[0];
  if (seen) return answer(seen);
  new PerformanceObserver((list) => {
    const entry = list.getEntriesByName("first-contentful-paint")[0];
    if (entry) answer(entry);
  }).observe({ type: "paint", buffered: true });
});`;

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

/** The page as the former page server sent it: Brotli on every request, nothing cached. */
async function serveCompressingOnEachRequest() {
  const server = createServer((request, response) => {
    let file = path.join(distDir, new URL(request.url, "http://x").pathname);
    if (!file.startsWith(distDir + path.sep) || !existsSync(file) || file.endsWith(path.sep))
      file = path.join(distDir, "index.html");
    let body = readFileSync(file);
    const headers = {
      "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    };
    if (/\bbr\b/.test(request.headers["accept-encoding"] ?? "")) {
      body = brotliCompressSync(body);
      headers["Content-Encoding"] = "br";
    }
    response.writeHead(200, headers).end(body);
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${port}`, close: () => server.close() };
}

async function coldLoads(browser, address) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    const page = await context.newPage();
    await page.goto(address);
    const paint = await page.evaluate(`(async () => { ${FIRST_PAINT} })()`);
    times.push(paint.sinceNavigation);
    await context.close();
  }
  return median(times);
}

async function webDriver(port, method, route, body) {
  const answer = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const value = (await answer.json()).value;
  if (!answer.ok) throw new Error(`${method} ${route}: ${answer.status} ${JSON.stringify(value)}`);
  return value;
}

/** Launch to first contentful paint of the window, each run a fresh program and home. */
async function windowLaunches() {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const { home, env } = privateEnvironment();
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
    try {
      for (let waited = 0; ; waited += 100) {
        const up = await fetch(`http://127.0.0.1:${port}/status`).then(
          (r) => r.ok,
          () => false,
        );
        if (up) break;
        if (waited > 10000) throw new Error("WebKitWebDriver did not start");
        await sleep(100);
      }
      const launched = Date.now();
      const { sessionId } = await webDriver(port, "POST", "/session", {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary: ravlin, args: ["--automation"] },
          },
        },
      });
      const paint = await webDriver(port, "POST", `/session/${sessionId}/execute/async`, {
        script: `(async () => { ${FIRST_PAINT} })().then(arguments[0])`,
        args: [],
      });
      times.push(paint.wallClock - launched);
      await webDriver(port, "DELETE", `/session/${sessionId}`);
    } finally {
      await stopProcess(driver);
      rmSync(home, { recursive: true, force: true });
    }
  }
  return median(times);
}

/** Chromium's own cold start on the page: starting the browser to its first contentful paint. */
async function chromiumLaunches(address) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const launched = Date.now();
    const { browser, close } = await launchChromium();
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    await page.goto(address);
    const paint = await page.evaluate(`(async () => { ${FIRST_PAINT} })()`);
    times.push(paint.wallClock - launched);
    await close();
  }
  return median(times);
}

const { home, env } = privateEnvironment();
try {
  const served = await serveBrowserMode(env);
  const former = await serveCompressingOnEachRequest();
  try {
    const { browser } = await launchChromium();
    const ours = await coldLoads(browser, served.address);
    const formerAddress =
      former.origin + new URL(served.address).pathname + new URL(served.address).hash;
    const theirs = await coldLoads(browser, formerAddress);
    row(
      "First paint, browser mode (median of 5 cold)",
      ours,
      "same page, Brotli on each request (before)",
      theirs,
      "< 500 ms",
    );
    const window = process.env.DISPLAY ? await windowLaunches() : undefined;
    const chromium = await chromiumLaunches(served.address);
    row(
      "First paint, window from launch (median of 5)",
      window,
      "Chromium started on the same page",
      chromium,
      "< 500 ms",
    );
  } finally {
    former.close();
    await served.stop();
  }
} finally {
  await stopAll();
  rmSync(home, { recursive: true, force: true });
}
