// Following a record through the page: a key search that reads only the key's partitions (and
// all of them on request), and a trace of an id through two topics shown as one timeline, in
// both languages at the window's default and minimum size.
import assert from "node:assert/strict";
import path from "node:path";
import { choose, eventually, openTab, tableRows } from "../lib/ui.mjs";

const input = (host) => host.locator("xpath=descendant-or-self::input").first();

async function call(backend, route, body) {
  const answer = await fetch(`${backend.baseUrl}${route}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${backend.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  assert.equal(answer.status, 200, `${route}: ${await answer.text()}`);
}

export async function traceFlow({ page, prefix, backend, cluster, shotsDir, openProfile }) {
  const orders = `${prefix}-trace-orders`;
  const payments = `${prefix}-trace-payments`;
  await call(backend, "/api/topics/create", {
    cluster,
    topic: orders,
    partitions: 6,
    replicationFactor: 1,
  });
  await call(backend, "/api/topics/create", {
    cluster,
    topic: payments,
    partitions: 2,
    replicationFactor: 1,
  });
  const produce = (topic, key, value, headers = {}) =>
    call(backend, "/api/messages/produce", { cluster, topic, key, value, headers });
  // The producer's own partitioner places these, as a user's producers would.
  await produce(orders, "order-4711", '{"total":3}');
  await produce(orders, "order-12", '{"total":4}');
  await produce(orders, "order-47110", '{"total":5}');
  await produce(payments, "pay-1", '{"amount":3}', { order: "order-4711" });
  await produce(payments, "pay-2", '{"amount":4}', { order: "order-12" });

  const run = async (lang, [width, height]) => {
    await page.setViewportSize({ width, height });
    await page.evaluate((l) => localStorage.setItem("ravlin.lang.v1", l), lang);
    await page.reload();
    await openProfile();
    await openTab(page, "messages");
    const view = page.locator(".messages-page");
    const panel = view.locator('[data-test="search-panel"]');
    const rows = async () => tableRows(view.locator(".messages-table"));
    const words =
      lang === "en"
        ? { key: "Key", equals: "equals", only: /Reading only partition/, all: /all partitions/ }
        : { key: "Key", equals: "等于", only: /只读取主题/, all: /所有分区/ };

    // A key that equals a text reads only the partitions its producer's partitioner chose.
    await choose(page, view.locator('[data-test="query-topic"]'), orders, { type: true });
    await panel.locator('[data-test="add-condition"]').click();
    await choose(page, panel.locator('[data-test="condition-field"]'), words.key);
    await choose(page, panel.locator('[data-test="condition-op"]'), words.equals);
    await input(panel.locator('[data-test="condition-text"]')).fill("order-4711");
    await panel.locator('[data-test="query"]').click();
    const note = panel.locator('[data-test="key-partitions"]');
    await note.filter({ hasText: words.only }).waitFor();
    await eventually(async () => assert.equal((await rows()).length, 1));
    await page.screenshot({
      path: path.join(shotsDir, `trace-${lang}-${width}x${height}-key.png`),
    });
    await panel.locator('[data-test="search-all-partitions"]').click();
    await note.filter({ hasText: words.all }).waitFor();
    await eventually(async () => assert.equal((await rows()).length, 1));

    // The trace: the id as the orders' key and as the payments' header, one timeline.
    await panel.locator('[data-test="search-condition"] button').last().click();
    await panel.locator('[data-test="trace-switch"]').click();
    await input(panel.locator('[data-test="trace-id"]')).fill("order-4711");
    // A select of several stays open after a pick.
    const more = panel.locator('[data-test="more-topics-select"]');
    await more.locator(".el-select__wrapper").click();
    await page.locator(".el-select-dropdown__item:visible").filter({ hasText: payments }).click();
    await page.keyboard.press("Escape");
    await panel.locator('[data-test="query"]').click();
    await eventually(async () => {
      const shown = await rows();
      assert.equal(shown.length, 2);
      assert.deepEqual(shown.map((r) => r[0]).sort(), [orders, payments].sort());
    }, 20_000);
    await page.screenshot({
      path: path.join(shotsDir, `trace-${lang}-${width}x${height}-timeline.png`),
    });
  };
  try {
    for (const lang of ["en", "zh"])
      for (const size of [
        [1280, 820],
        [960, 640],
      ])
        await run(lang, size);
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
    await page.reload();
    await openProfile();
  }
}
