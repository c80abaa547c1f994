// The page under load, printed as rows of the benchmark table: Chromium at the window's default
// size (1280x820) on the page `ravlin --serve` serves, against the bench broker, each part in a
// fresh browser context; the page reaches the backend through a pass-through that times it.
//  - 10,000 matches: a search whose condition matches 10,000 of 50,000 records, from the backend's
//    last match line (seen by a pass-through in front of the backend) and from the request's
//    start to the frame that shows them all; the script heap after a collection, the document's
//    elements, and the frame times of scrolling the table by script. Beside it kcat piped into
//    grep -c, which gives the count alone.
//  - a live tail while kcat writes 5,000 records a second for 30 s: every record counted (the
//    page's "shown of arrived" against the topic's end offsets), tasks over 100 ms, the heap at
//    the end. Beside it kcat reading the same records as they come.
// Needs build/ravlin and the bench broker's environment (scripts/bench.sh sets both).
// To look into a run: RAVLIN_PAGE_PROFILE=<folder> writes a Chromium trace of each part (open it
// in DevTools' Performance panel), RAVLIN_PAGE_SHOTS=<folder> saves screenshots of its moments.
import { randomBytes } from "node:crypto";
import { execSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { launchChromium, need, stopAll } from "../tests/lib/harness.mjs";
import { choose, eventually, openTab } from "../tests/lib/ui.mjs";
import {
  createTopic,
  kcatWatching,
  produceLines,
  producePaced,
  recordsIn,
} from "./kafka_tools.mjs";
import { privateEnvironment, row, serveBrowserMode } from "./page_lib.mjs";
import { startWatchingProxy } from "./watching_proxy.mjs";

const RECORDS = 50_000;

const profileDir = process.env.RAVLIN_PAGE_PROFILE;
const shotsDir = process.env.RAVLIN_PAGE_SHOTS;

/** Starts a Chromium trace of `page` when asked for one; the answer stops and writes it. */
async function traceWhenAsked(browser, page, part) {
  if (!profileDir) return async () => {};
  mkdirSync(profileDir, { recursive: true });
  const file = path.join(profileDir, `${part}.json`);
  await browser.startTracing(page, { path: file, screenshots: true });
  return async () => {
    await browser.stopTracing();
    console.error(`${part}: trace written to ${file}`);
  };
}

async function shotWhenAsked(page, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`) });
}
const MATCHES = 10_000;
const MARK = "held-for-review";
const TAIL_RATE = 5000;
const TAIL_SECONDS = 30;
const SCROLL_FRAMES = 300;
const SCROLL_STEP_PX = 100;
const PARTITIONS = 6;

const bootstrap = need("RAVLIN_KAFKA_PLAINTEXT");
const run = randomBytes(3).toString("hex");
const profile = {
  id: `bench-${run}`,
  createdAt: Date.now(),
  name: `Bench ${run}`,
  bootstrapServers: bootstrap,
  securityProtocol: "PLAINTEXT",
  saslMechanism: "PLAIN",
  saslUsername: "",
  saslPassword: "",
  sslTruststoreLocation: "",
  sslTruststorePassword: "",
  sslKeystoreLocation: "",
  sslKeystorePassword: "",
};

/** An order of about 200 bytes of JSON, as a busy application writes them. */
function order(n, status) {
  const value = JSON.stringify({
    order: n,
    customer: { id: n % 100_000, name: `customer ${String(n).padStart(7, "0")}` },
    items: [{ sku: `S-${String(n % 50_000).padStart(5, "0")}`, qty: (n % 9) + 1 }],
    status,
    note: "ordinary order with nothing special in its text",
  });
  return `order-${n}\t${value}`;
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;
const count = (n) => n.toLocaleString("en-US");

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil(share * sorted.length) - 1)];
}

/** Fails after `ms` with `what`, so that a page that never gets there ends the run. */
function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** A fresh context on the page, talking to the backend through `proxy`, in the Messages view. */
async function openMessages(browser, address, proxy) {
  const url = new URL(address);
  const fragment = new URLSearchParams(url.hash.slice(1));
  // Without the shell's own token the page finds its backend at the fragment's address, as in
  // the browser suites: here the pass-through in front of the same backend.
  fragment.delete("shell");
  fragment.set("backend", proxy.url);
  url.hash = fragment.toString();
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(
    ([stored]) => {
      localStorage.setItem("ravlin.clusters.v1", stored);
      localStorage.setItem("ravlin.lang.v1", "en");
    },
    [JSON.stringify([profile])],
  );
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  await page.goto(url.toString());
  await page.locator(".conn-item").filter({ hasText: profile.name }).click();
  await page.locator(".workspace-tabs").waitFor();
  await openTab(page, "messages");
  const cdp = await context.newCDPSession(page);
  const heapAfterCollection = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  return { context, page, view: page.locator(".messages-page"), heapAfterCollection };
}

// Element Plus hands a text field's attributes to its input, a number field's to its wrapper.
const input = (host) => host.locator("xpath=descendant-or-self::input").first();

// In the page: resolves with the wall clock once a frame has been drawn whose record count
// reads `wanted`. A message posted from a frame's callback is handled after that frame.
function whenCountShown(wanted) {
  window.__benchShown = new Promise((resolve) => {
    const check = () => {
      const shown = document.querySelector('[data-test="record-count"]');
      if (shown && shown.textContent.replace(/\D/g, "") === String(wanted)) {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(Date.now());
        channel.port2.postMessage(null);
      } else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

// In the page: scrolls the table's scroller by `step` pixels a frame for `frames` frames and
// answers the time between frames.
function scrollFrames({ step, frames }) {
  // The element that scrolls: the first in the main table whose content is taller than itself.
  const scroller = [...document.querySelectorAll(".messages-table .el-table-v2__main *")].find(
    (element) => element.scrollHeight > element.clientHeight + 100,
  );
  const firstRow = () =>
    document.querySelector(".messages-table .el-table-v2__main .el-table-v2__row")?.innerText;
  const before = firstRow();
  const deltas = [];
  return new Promise((resolve) => {
    let last;
    const frame = (now) => {
      if (last !== undefined) deltas.push(now - last);
      last = now;
      if (deltas.length >= frames)
        return resolve({ deltas, top: scroller.scrollTop, moved: firstRow() !== before });
      scroller.scrollTop += step;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

async function tenThousandMatches(browser, address, proxy) {
  const topic = `bench-page-search-${run}`;
  createTopic(bootstrap, topic, PARTITIONS);
  const lines = [];
  for (let n = 0; n < RECORDS; n++) lines.push(order(n, n % 5 === 0 ? MARK : "paid"));
  produceLines(bootstrap, topic, lines);
  assert.equal(recordsIn(bootstrap, topic), RECORDS, "the search topic holds every record");

  // The tool a user would otherwise reach for: it gives the count alone.
  const kcatStarted = Date.now();
  const kcatCount = Number(
    execSync(`kcat -C -e -q -o beginning -b ${bootstrap} -t ${topic} | grep -c ${MARK}`, {
      encoding: "utf8",
    }),
  );
  const kcatMs = Date.now() - kcatStarted;
  assert.equal(kcatCount, MATCHES, "kcat counts every match");

  const { context, page, view, heapAfterCollection } = await openMessages(browser, address, proxy);
  const panel = view.locator('[data-test="search-panel"]');
  await choose(page, view.locator('[data-test="query-topic"]'), topic, { type: true });
  await choose(page, view.locator('[data-test="query-position"]'), "The whole topic");
  await panel.locator('[data-test="add-condition"]').click();
  await input(panel.locator('[data-test="condition-text"]')).fill(MARK);
  const cap = input(panel.locator('[data-test="search-max"]'));
  await cap.fill(String(MATCHES));
  await cap.press("Tab");
  await eventually(async () => assert.equal(await cap.inputValue(), String(MATCHES)));

  await page.evaluate(whenCountShown, MATCHES);
  const stopTrace = await traceWhenAsked(browser, page, "search");
  const seen = proxy.watch("/api/messages/search");
  await panel.locator('[data-test="query"]').click();
  const shownAt = await within(300_000, "10,000 matches shown", page.evaluate("__benchShown"));
  const outcome = view.locator('[data-test="search-outcome"]');
  await outcome.waitFor();
  await shotWhenAsked(page, "search-shown");
  console.error(
    `search: ${seen.matches} match lines, backend done ${seen.lastMatchAt - seen.requestAt} ms ` +
      `after the request; the page says "${(await outcome.innerText()).trim()}"`,
  );
  assert.equal(seen.matches, MATCHES, "the backend sent every match");

  const heap = await heapAfterCollection();
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
  const scroll = await page.evaluate(scrollFrames, {
    step: SCROLL_STEP_PX,
    frames: SCROLL_FRAMES,
  });
  assert.ok(scroll.moved && scroll.top > 0, "the table scrolled");
  const under20 = scroll.deltas.filter((d) => d < 20).length / scroll.deltas.length;
  await shotWhenAsked(page, "search-scrolled");
  await stopTrace();
  await context.close();

  row(
    `${count(MATCHES)} of ${count(RECORDS)} matches shown, after last`,
    shownAt - seen.lastMatchAt,
    "kcat -e | grep -c (gives the count only)",
    kcatMs,
    "<= 1 s",
  );
  row("  from the search request's start", shownAt - seen.requestAt, "", undefined, "");
  row(
    "  the backend's part: request to last match",
    seen.lastMatchAt - seen.requestAt,
    "",
    undefined,
    "",
  );
  row("  script heap then (collected first)", mb(heap), "", undefined, "< 150 MB");
  row(`  document elements with ${count(MATCHES)} rows`, count(elements), "", undefined, "");
  row(
    `  scrolling: 95th pct frame (${SCROLL_FRAMES} frames)`,
    percentile(scroll.deltas, 0.95),
    "",
    undefined,
    "95 % of frames < 20 ms",
  );
  row("  scrolling: frames under 20 ms", `${(under20 * 100).toFixed(1)} %`, "", undefined, "");
}

// In the page: from now on, keeps the length of every task over 50 ms, and the count of records
// arrived that "N shown of M arrived" says with the wall clock of the frame it changed in.
function watchTail() {
  window.__benchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__benchLongTasks.push(entry.duration);
  }).observe({ type: "longtask" });
  window.__benchArrived = { count: 0, at: undefined };
  const check = () => {
    const text = document.querySelector('[data-test="record-count"]')?.textContent ?? "";
    const found = text.match(/([\d,]+) shown of ([\d,]+) arrived/);
    const count = found ? Number(found[2].replace(/,/g, "")) : 0;
    if (count !== window.__benchArrived.count) window.__benchArrived = { count, at: Date.now() };
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

async function liveTail(browser, address, proxy) {
  const topic = `bench-page-tail-${run}`;
  createTopic(bootstrap, topic, PARTITIONS);
  const { context, page, view, heapAfterCollection } = await openMessages(browser, address, proxy);
  const panel = view.locator('[data-test="search-panel"]');
  await choose(page, view.locator('[data-test="query-topic"]'), topic, { type: true });
  await page.evaluate(watchTail);
  const stopTrace = await traceWhenAsked(browser, page, "tail");
  // The topic is new and empty: kcat from its start reads exactly what the tail should show.
  const kcat = kcatWatching(bootstrap, topic);
  await panel.locator('[data-test="search-live"]').click();
  await view.locator('[data-test="search-outcome"]').filter({ hasText: "Live" }).waitFor();

  const { sent, writtenMs } = await producePaced(bootstrap, topic, {
    perSecond: TAIL_RATE,
    seconds: TAIL_SECONDS,
    line: (n) => order(n, n % 5 === 0 ? MARK : "paid"),
  });
  const producedAt = Date.now();
  const produced = recordsIn(bootstrap, topic);
  console.error(`tail: kcat wrote ${sent} records in ${writtenMs} ms; the topic holds ${produced}`);
  // Both readers get the same time to catch up.
  let arrived = { count: 0 };
  for (const end = producedAt + 30_000; Date.now() < end; await sleep(100)) {
    arrived = await page.evaluate(() => window.__benchArrived);
    if (arrived.count >= produced && kcat.count >= produced) break;
  }
  const pageCaughtUp = arrived.count >= produced ? arrived.at : undefined;
  const kcatCaughtUp = kcat.count >= produced ? kcat.lastAt : undefined;
  const longTasks = await page.evaluate(() => window.__benchLongTasks);
  const heap = await heapAfterCollection();
  await shotWhenAsked(page, "tail-end");
  const tailStillRuns = await panel.locator('[data-test="search-live"].is-checked').count();
  if (tailStillRuns) await panel.locator('[data-test="search-live"]').click();
  else console.error("tail: the Live switch was off at the end");
  await kcat.stop();
  await stopTrace();
  await context.close();

  const over100 = longTasks.filter((d) => d > 100);
  const since = (at) => (at === undefined ? "not caught up" : Math.max(0, at - producedAt));
  row(
    `live tail ${count(TAIL_RATE)}/s for ${TAIL_SECONDS} s: records counted`,
    count(arrived.count),
    "kcat -C -o beginning (new topic), same",
    count(kcat.count),
    `all ${count(produced)} produced`,
  );
  row(
    "  caught up after the producer's end",
    since(pageCaughtUp),
    "kcat caught up",
    since(kcatCaughtUp),
    "",
  );
  // The page is told of tasks over 50 ms only.
  const longest = longTasks.length ? `${Math.round(Math.max(...longTasks))} ms` : "< 50 ms";
  row(
    "  tasks over 100 ms (the longest task)",
    `${over100.length} (${longest})`,
    "",
    undefined,
    "none",
  );
  row("  script heap at the end (collected first)", mb(heap), "", undefined, "< 150 MB");
}

console.log(
  "\nThe page in Chromium at 1280x820 against the bench broker (other work on the machine " +
    "shares the CPU):",
);
const { home, env } = privateEnvironment();
let failed = false;
try {
  const served = await serveBrowserMode(env);
  const proxy = await startWatchingProxy(
    new URLSearchParams(new URL(served.address).hash.slice(1)).get("backend"),
  );
  try {
    const { browser } = await launchChromium();
    for (const [what, measure] of [
      ["10,000 matches", tenThousandMatches],
      ["live tail", liveTail],
    ]) {
      try {
        await measure(browser, served.address, proxy);
      } catch (error) {
        failed = true;
        row(`${what}: not measured`, "failed", "", undefined, "");
        console.error(`${what}: ${error.stack ?? error}`);
      }
    }
  } finally {
    await proxy.close();
    await served.stop();
  }
} finally {
  await stopAll();
  rmSync(home, { recursive: true, force: true });
}
if (failed) process.exitCode = 1;
