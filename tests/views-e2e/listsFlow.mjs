import assert from "node:assert/strict";
import { eventually, exactly, listItem, openTab, tableRows } from "../lib/ui.mjs";

const SIZES = [
  [960, 640],
  [1280, 820],
];
const BULK_TOPICS = 150;

async function shotSizes(page, shot, name) {
  const before = page.viewportSize();
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await shot(`${name}-${width}x${height}`);
  }
  await page.setViewportSize(before);
}

async function post(backend, route, body) {
  const answer = await fetch(`${backend.baseUrl}${route}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${backend.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const text = await answer.text();
  assert.equal(answer.status, 200, `${route}: ${text}`);
  return JSON.parse(text);
}

const scrollerOf = (view) => view.locator(".list-detail-scroller");
const drawnNames = async (view, kind) =>
  (await view.locator(`.${kind}-item-name`).allInnerTexts()).map((t) => t.trim());
const scrollTopOf = (locator) => locator.evaluate((e) => e.scrollTop);

/**
 * The long lists: only what is in view is drawn, keyboard moves the selection, the topic list
 * shows each topic's counts, configuration values their units, groups their labelled numbers;
 * selection and scroll outlive a trip to another tab; "Show records" opens Messages on the topic.
 */
export async function listsFlow({ page, prefix, backend, cluster, shot, openProfile }) {
  const orders = `${prefix}-orders`;
  const lagging = `${prefix}-lagging`;
  const bulk = (i) => `${prefix}-bulk-${String(i).padStart(3, "0")}`;
  // The backend takes at most six calls to one cluster at a time.
  for (let first = 0; first < BULK_TOPICS; first += 4) {
    await Promise.all(
      Array.from({ length: Math.min(4, BULK_TOPICS - first) }, (_, k) =>
        post(backend, "/api/topics/create", {
          cluster,
          topic: bulk(first + k),
          partitions: 1,
          replicationFactor: 1,
          configs: {},
        }),
      ),
    );
  }

  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
  await page.reload();
  await openProfile();
  const sizesAnswer = page.waitForResponse((r) => r.url().endsWith("/api/topics/sizes"));
  await openTab(page, "topics");
  const view = page.locator(".topics-page");
  const sized = (await (await sizesAnswer).json()).topics;
  assert.ok(sized.length >= BULK_TOPICS, "every topic is sized in the one answer");

  // A topic's counts in the list agree with its partition table.
  const ordersItem = await listItem(view, "topics", orders);
  await ordersItem.click();
  const partitionTable = view.locator('[data-test="partition-table"]');
  await partitionTable.locator(".el-table-v2__row").first().waitFor();
  const partitions = await tableRows(partitionTable);
  const held = partitions.reduce((sum, r) => sum + Number(r[6]), 0);
  await eventually(async () =>
    assert.equal(
      (await ordersItem.locator('[data-test="topic-size"]').innerText()).trim(),
      `${partitions.length} partitions · ${held} records`,
    ),
  );

  // Configuration values beside their units; the raw value stays as Kafka gave it.
  const configs = view.locator('[data-test="config-list"]');
  await configs.hover();
  await page.mouse.wheel(0, 3000);
  for (const [name, raw, readable] of [
    ["retention.ms", "604800000", "7 days"],
    ["segment.bytes", "1073741824", "1 GiB"],
  ]) {
    const unit = configs.locator(`[data-test="config-readable-${name}"]`);
    await unit.waitFor();
    assert.equal((await unit.innerText()).trim(), readable);
    const row = configs
      .locator(".el-table-v2__row")
      .filter({ has: page.locator(`[data-test="config-readable-${name}"]`) });
    assert.equal((await row.locator(".topics-config-value").innerText()).trim(), raw);
  }

  // A long list draws a screenful, and the rest as it scrolls into view.
  await view.locator(".topics-search input").fill(`${prefix}-bulk-`);
  const scroller = scrollerOf(view);
  await eventually(async () => assert.equal((await drawnNames(view, "topics"))[0], bulk(0)));
  const drawn = await drawnNames(view, "topics");
  assert.ok(drawn.length < 60, `${drawn.length} of ${BULK_TOPICS} topics drawn`);
  await scroller.evaluate((e) => (e.scrollTop = e.scrollHeight));
  await eventually(async () =>
    assert.equal((await drawnNames(view, "topics")).at(-1), bulk(BULK_TOPICS - 1)),
  );

  // Keyboard: Home selects the first topic, the arrows move on, End goes to the last one.
  const described = () => view.locator(".topics-detail-title");
  await view.locator(".topics-item").first().focus();
  await page.keyboard.press("Home");
  await eventually(async () => assert.equal((await described().innerText()).trim(), bulk(0)));
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await eventually(async () => assert.equal((await described().innerText()).trim(), bulk(2)));
  await page.keyboard.press("End");
  await eventually(async () =>
    assert.equal((await described().innerText()).trim(), bulk(BULK_TOPICS - 1)),
  );
  await page.keyboard.press("ArrowUp");
  await eventually(async () =>
    assert.equal((await described().innerText()).trim(), bulk(BULK_TOPICS - 2)),
  );
  const active = view.locator(".topics-item.is-active .topics-item-name");
  assert.equal(
    (await active.innerText()).trim(),
    bulk(BULK_TOPICS - 2),
    "the selection is in view",
  );

  // Another tab and back: the same topic selected, the list scrolled where it was.
  await scroller.evaluate((e) => (e.scrollTop = e.scrollHeight / 2));
  await page.waitForTimeout(100);
  const scrolled = await scrollTopOf(scroller);
  assert.ok(scrolled > 0);
  await openTab(page, "consumers");
  await openTab(page, "topics");
  await eventually(async () => assert.equal(await scrollTopOf(scroller), scrolled));
  assert.equal((await described().innerText()).trim(), bulk(BULK_TOPICS - 2));
  assert.equal(await view.locator(".topics-search input").inputValue(), `${prefix}-bulk-`);

  // Groups: members and lag said in words, and the group list's state kept the same way.
  await openTab(page, "consumers");
  const groups = page.locator(".consumers-page");
  const laggingItem = await listItem(groups, "consumers", lagging);
  await laggingItem.click();
  await groups.locator('[data-test="group-offsets"] .el-table-v2__row').first().waitFor();
  // The suite's other flows reset this group's offsets: its lag is what its detail says now.
  const chip = async (name) =>
    (await groups.locator(`[data-test="chip-${name}"] b`).innerText()).trim();
  const lag = await chip("lag");
  assert.equal(await chip("members"), "0");
  assert.equal(
    (await laggingItem.locator('[data-test="group-meta"]').innerText()).trim(),
    `0 members · lag ${lag}`,
  );
  await shotSizes(page, shot, "lists-consumers");
  await openTab(page, "overview");
  await openTab(page, "consumers");
  assert.equal((await groups.locator(".consumers-detail-title").innerText()).trim(), lagging);
  assert.equal(
    (await groups.locator(".consumers-item.is-active .consumers-item-name").innerText()).trim(),
    lagging,
  );

  // "Show records" opens Messages on the topic.
  await openTab(page, "topics");
  await (await listItem(view, "topics", orders)).click();
  await view
    .locator(".topics-detail-title")
    .filter({ hasText: exactly(orders) })
    .waitFor();
  await shotSizes(page, shot, "lists-topics");
  await view.locator('[data-test="show-records"]').click();
  await page.locator('.tab-btn[data-tab="messages"].is-active').waitFor();
  await page
    .locator(".messages-page .el-select__selected-item")
    .filter({ hasText: exactly(orders) })
    .first()
    .waitFor();

  // The same screens in Chinese.
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "zh"));
  await page.reload();
  await openProfile();
  await openTab(page, "topics");
  const zhOrders = await listItem(view, "topics", orders);
  await zhOrders.click();
  await eventually(async () =>
    assert.equal(
      (await zhOrders.locator('[data-test="topic-size"]').innerText()).trim(),
      `${partitions.length} 个分区 · ${held} 条消息`,
    ),
  );
  await view.locator('[data-test="show-records"]').getByText("查看消息").waitFor();
  await shotSizes(page, shot, "lists-topics-zh");
  await openTab(page, "consumers");
  const zhLagging = await listItem(groups, "consumers", lagging);
  assert.equal(
    (await zhLagging.locator('[data-test="group-meta"]').innerText()).trim(),
    `0 个成员 · 积压 ${lag}`,
  );
  await zhLagging.click();
  await groups.locator('[data-test="group-offsets"] .el-table-v2__row').first().waitFor();
  await shotSizes(page, shot, "lists-consumers-zh");

  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
  await page.reload();
  await openProfile();
}
