import assert from "node:assert/strict";
import { choose, eventually, exactly, listItem, openTab, tableRows } from "../lib/ui.mjs";

const SIZES = [
  [1280, 820],
  [960, 640],
];

async function shotSizes(page, shot, name) {
  const before = page.viewportSize();
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await shot(`${name}-${width}x${height}`);
  }
  await page.setViewportSize(before);
}

/**
 * The habits of a desktop tool: null and empty told apart and a tombstone sent, Enter runs the
 * query, counts and millisecond times, Escape closes, the topic list refreshed in place, sorting,
 * the changed configuration alone, and the side bar's last known state of each cluster.
 */
export async function finishFlow({ page, prefix, backend, cluster, profile, unreachable, shot }) {
  const fresh = `${prefix}-finish`;
  await page.locator(".conn-item").filter({ hasText: profile.name }).click();
  await openTab(page, "messages");
  const view = page.locator(".messages-page");
  const topicSelect = view.locator('[data-test="query-topic"]');
  await view.getByText("Select a topic first").waitFor();

  // A topic made after the view loaded its list appears once the list is refreshed in place.
  await backend.call("/api/topics/create", {
    cluster,
    topic: fresh,
    partitions: 1,
    replicationFactor: 1,
    configs: { "retention.ms": "86400000" },
    validateOnly: false,
  });
  await topicSelect.locator(".el-select__wrapper").click();
  await topicSelect.locator("input").fill(fresh);
  const offered = page
    .locator(".el-select-dropdown__item:visible")
    .filter({ hasText: exactly(fresh) });
  assert.equal(await offered.count(), 0, "not in the list loaded before it existed");
  await page.keyboard.press("Escape");
  const listed = page.waitForResponse((r) => r.url().endsWith("/api/topics/list"));
  await view.locator('[data-test="refresh-topics"]').click();
  assert.ok((await (await listed).json()).topics.includes(fresh));
  await choose(page, topicSelect, fresh, { type: true });

  // A tombstone and an empty value, sent from the produce dialog.
  const dialog = page.locator(".el-dialog:visible");
  const produce = async (key, value) => {
    await view.locator('[data-test="open-produce"]').click();
    await dialog.waitFor();
    await dialog.locator('input[data-test="produce-key"]').fill(key);
    if (value === null) await dialog.locator('[data-test="produce-null-value"]').click();
    else await dialog.locator('textarea[data-test="produce-value"]').fill(value);
    assert.equal(
      await dialog.locator('textarea[data-test="produce-value"]').isDisabled(),
      value === null,
    );
    const sent = page.waitForRequest((r) => r.url().endsWith("/api/messages/produce"));
    await dialog.locator('[data-test="produce-send"]').click();
    assert.equal(JSON.parse((await sent).postData()).value, value);
    await dialog.locator('[data-test="produce-result"]').waitFor();
    await dialog.locator(".el-dialog__footer button").first().click();
    await dialog.waitFor({ state: "hidden" });
  };
  await produce("gone", null);
  await produce("blank", "");

  // Enter in the form runs the query; the count and millisecond times follow.
  await choose(page, view.locator('[data-test="query-position"]'), "First records");
  const queried = page.waitForResponse((r) => r.url().endsWith("/api/messages/search"));
  await view.locator('[data-test="query-limit"] input').press("Enter");
  // Asked again apart from the page: the browser may not keep a streamed answer's body.
  const again = await fetch(`${backend.baseUrl}/api/messages/search`, {
    method: "POST",
    headers: { Authorization: `Bearer ${backend.token}`, "Content-Type": "application/json" },
    body: (await queried).request().postData(),
  });
  const records = (await again.text())
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((line) => line.type === "match")
    .map((line) => line.record);
  const table = view.locator(".messages-table");
  await table.waitFor();
  const rows = await tableRows(table);
  assert.deepEqual(
    rows.map((r) => [r[3], r[4]]),
    [
      ["gone", "(null)"],
      ["blank", "(empty)"],
    ],
  );
  assert.match(rows[0][2], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);
  assert.equal((await view.locator('[data-test="record-count"]').innerText()).trim(), "2 records");

  // The detail dialog gives the raw epoch milliseconds; Escape closes it.
  await table.locator('[data-test="row-value"]').first().click();
  await dialog.waitFor();
  assert.equal(
    (await dialog.locator('[data-test="detail-epoch"]').innerText()).trim(),
    String(records[0].timestamp),
  );
  assert.equal((await dialog.locator('[data-test="detail-time"]').innerText()).trim(), rows[0][2]);
  assert.equal(await dialog.locator('[data-test="detail-value"]').innerText(), "(null)");
  await shotSizes(page, shot, "finish-detail");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
  await shotSizes(page, shot, "finish-messages");

  // Partitions sort by number and by messages; configuration shows only what was changed.
  await openTab(page, "topics");
  const topics = page.locator(".topics-page");
  await (await listItem(topics, "topics", `${prefix}-orders`)).click();
  const partitions = topics.locator('[data-test="partition-table"]');
  await partitions.locator(".el-table-v2__row").first().waitFor();
  const header = (label) =>
    partitions.locator(".el-table-v2__header-cell").filter({ hasText: exactly(label) });
  const column = async (i) => (await tableRows(partitions)).map((r) => Number(r[i]));
  await header("Records").click();
  const up = await column(6);
  assert.deepEqual(
    up,
    up.toSorted((a, b) => a - b),
  );
  await header("Records").click();
  assert.deepEqual(await column(6), up.toReversed());
  await header("Partition").click();
  assert.deepEqual(await column(0), [0, 1, 2]);

  await (await listItem(topics, "topics", fresh)).click();
  await topics.locator('[data-test="open-edit-configs"]').click();
  const configs = page.locator(".topics-config-dialog");
  await configs.locator(".el-table__body-wrapper tbody tr").first().waitFor();
  const everything = await configs.locator(".el-table__body-wrapper tbody tr").count();
  await configs.locator('[data-test="config-only-changed"]').click();
  await eventually(async () => {
    const names = (await tableRows(configs.locator(".el-table"))).map((r) => r[0]);
    assert.ok(names.includes("retention.ms"), names.join());
    assert.ok(names.length < everything, "defaults are hidden");
  });
  await shotSizes(page, shot, "finish-configs");
  await page.keyboard.press("Escape");
  await configs.waitFor({ state: "hidden" });

  // Groups sort by lag, the largest first: every group of the cluster, not just this suite's.
  await openTab(page, "consumers");
  const groups = page.locator(".consumers-page");
  await groups.locator('[data-test="group-meta"]').first().waitFor();
  await choose(page, groups.locator('[data-test="group-order"]'), "Lag");
  await eventually(async () => {
    const lags = (await groups.locator('[data-test="group-meta"]').allInnerTexts()).map((t) =>
      Number(t.split("·")[1].replace(/\D/g, "")),
    );
    assert.ok(lags.length >= 1, "groups with a known lag are listed");
    assert.deepEqual(
      lags,
      lags.toSorted((a, b) => b - a),
    );
  });
  await shotSizes(page, shot, "finish-consumers");

  // The side bar: this profile reached its cluster; the unreachable one failed when asked.
  const dot = (name) =>
    page.locator(".conn-item").filter({ hasText: name }).locator('[data-test="conn-dot"]');
  assert.equal(await dot(profile.name).getAttribute("data-state"), "reachable");
  await page.locator(".conn-item").filter({ hasText: unreachable.name }).click();
  await eventually(
    async () => assert.equal(await dot(unreachable.name).getAttribute("data-state"), "failed"),
    30_000,
  );
  await page.locator(".conn-item").filter({ hasText: profile.name }).click();

  await page.locator("[data-test=open-settings]").click();
  const settings = page.locator(".settings-dialog");
  await settings.locator(".el-radio-button", { hasText: "Follow system" }).waitFor();
  await shotSizes(page, shot, "finish-settings");
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "hidden" });
}

/** The same screens in Chinese, at both window sizes. */
export async function finishChineseFlow({ page, prefix, openProfile, shot }) {
  const fresh = `${prefix}-finish`;
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "zh"));
  await page.reload();
  await openProfile();

  await openTab(page, "messages");
  const view = page.locator(".messages-page");
  await choose(page, view.locator('[data-test="query-topic"]'), fresh, { type: true });
  await choose(page, view.locator('[data-test="query-position"]'), "最早的消息");
  await view.locator('[data-test="query-limit"] input').press("Enter");
  await view.locator(".messages-table").waitFor();
  assert.equal(
    (await view.locator('[data-test="record-count"]').innerText()).trim(),
    "共 2 条消息",
  );
  await shotSizes(page, shot, "finish-messages-zh");
  await view.locator('[data-test="open-produce"]').click();
  const dialog = page.locator(".el-dialog:visible");
  await dialog.locator('[data-test="produce-null-value"]').getByText("空值（墓碑消息）").waitFor();
  await dialog.locator('[data-test="produce-null-value"]').click();
  await shotSizes(page, shot, "finish-produce-zh");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });

  await openTab(page, "topics");
  const topics = page.locator(".topics-page");
  await (await listItem(topics, "topics", fresh)).click();
  await topics.locator('[data-test="open-edit-configs"]').click();
  const configs = page.locator(".topics-config-dialog");
  await configs
    .locator('[data-test="config-only-changed"]')
    .getByText("仅显示与默认值不同的配置")
    .click();
  await configs.locator('[data-test="config-name-retention.ms"]').waitFor();
  await shotSizes(page, shot, "finish-configs-zh");
  await page.keyboard.press("Escape");
  await configs.waitFor({ state: "hidden" });

  await openTab(page, "consumers");
  const groups = page.locator(".consumers-page");
  await groups.locator(".consumers-search input").fill(prefix);
  await choose(page, groups.locator('[data-test="group-order"]'), "积压");
  await shotSizes(page, shot, "finish-consumers-zh");

  await page.locator("[data-test=open-settings]").click();
  const settings = page.locator(".settings-dialog");
  await settings.locator(".el-radio-button", { hasText: "跟随系统" }).waitFor();
  await shotSizes(page, shot, "finish-settings-zh");
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "hidden" });
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
}
