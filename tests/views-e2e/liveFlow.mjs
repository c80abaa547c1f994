import assert from "node:assert/strict";
import { commitOffsets } from "../lib/kafka_fixture.mjs";
import { choose, eventually, exactly, openTab, tableRows } from "../lib/ui.mjs";

// The window's default size and its minimum.
const SIZES = [
  [1280, 820],
  [960, 640],
];

/**
 * Consumer groups watched as they move: the time lag in the list and the detail, the list sorted
 * by it, and a live refresh that shows records produced meanwhile without a click and without
 * losing the selection, the list's order or the offsets table's sort.
 */
export async function liveFlow({ page, prefix, cluster, backend, shot, openProfile }) {
  const topic = `${prefix}-orders`;
  // Named apart from the suite's prefix, so that the other flows' lists of its groups stay as
  // they expect.
  const group = `watched-${prefix.split("-").pop()}`;
  await commitOffsets(cluster.bootstrapServers, group, topic, { 0: 0, 1: 0, 2: 0 });
  const produce = async (count) => {
    for (let i = 0; i < count; i += 1) {
      // The harness throws on any answer but a success.
      await backend.call("/api/messages/produce", {
        cluster,
        topic,
        partition: 2,
        key: null,
        value: `live ${i}`,
        headers: {},
      });
    }
  };

  await openTab(page, "consumers");
  const view = page.locator(".consumers-page");
  await view.locator('[data-test="group-count"]').waitFor();
  await choose(page, view.locator('[data-test="live-refresh"]'), "every 2 s");
  await view.locator(".consumers-search input").fill(group);
  await choose(page, view.locator('[data-test="group-order"]'), "Time lag");
  const item = view
    .locator(".consumers-item")
    .filter({ has: page.locator(".consumers-item-name", { hasText: exactly(group) }) });
  await eventually(async () =>
    assert.match(await item.locator('[data-test="group-time-lag"]').innerText(), /behind$/),
  );

  await item.click();
  await view.locator(".consumers-detail-title").getByText(group).waitFor();
  const chip = async (name) =>
    (await view.locator(`[data-test="chip-${name}"] b`).innerText()).trim();
  assert.match(await chip("time-lag"), /^\d+\u00a0(s|min|h|d)( \d+\u00a0(s|min|h))? behind$/);
  await view.locator('[data-test="chip-trend"]').waitFor();
  // Partitions by number, largest first: the sort a refresh must keep.
  const offsetsTable = view.locator('[data-test="group-offsets"]');
  await offsetsTable.locator(".el-table-v2__row").first().waitFor();
  const partitionHeader = offsetsTable
    .locator(".el-table-v2__header-cell")
    .filter({ hasText: exactly("Partition") });
  // The first click sorts up, the second down.
  await partitionHeader.click();
  await partitionHeader.click();
  const firstPartition = async () => (await tableRows(offsetsTable))[0]?.[1];
  await eventually(async () => assert.equal(await firstPartition(), "2"));
  const lagBefore = Number((await chip("lag")).replace(/\D/g, ""));

  await produce(3);
  await eventually(
    async () => assert.equal(Number((await chip("lag")).replace(/\D/g, "")), lagBefore + 3),
    15_000,
  );
  assert.equal(await firstPartition(), "2", "the refresh keeps the table's sort");
  assert.match(await item.getAttribute("class"), /is-active/, "the selection stays");
  assert.match(await view.locator('[data-test="group-order"]').innerText(), /Time lag/);
  await eventually(
    async () =>
      assert.notEqual(
        await view.locator('[data-test="chip-trend"]').getAttribute("data-state"),
        "collecting",
      ),
    20_000,
  );

  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await shot(`live-consumers-en-${width}x${height}`);
  }
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "zh"));
  await page.reload();
  await openProfile();
  await openTab(page, "consumers");
  await view.locator(".consumers-search input").fill(group);
  await item.click();
  await view.locator('[data-test="chip-trend"]').waitFor();
  assert.match(await chip("time-lag"), /^落后 /);
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await shot(`live-consumers-zh-${width}x${height}`);
  }
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
  await choose(page, view.locator('[data-test="live-refresh"]'), "每 5 秒");
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.reload();
  await openProfile();
}
