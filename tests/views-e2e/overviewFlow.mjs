import assert from "node:assert/strict";
import { eventually, openTab, tableRows } from "../lib/ui.mjs";

const grouped = (page, n) => page.evaluate((v) => new Intl.NumberFormat().format(v), n);

export async function overviewFlow({ page, shot }) {
  await openTab(page, "topics");
  const overviewAnswer = page.waitForResponse((r) => r.url().endsWith("/api/cluster/overview"));
  // The test cluster is small: its records and groups are counted without being asked.
  const metricsAnswer = page.waitForResponse((r) => r.url().endsWith("/api/cluster/metrics"), {
    timeout: 120_000,
  });
  await openTab(page, "overview");
  const truth = await (await overviewAnswer).json();
  assert.ok(truth.stats.partitions < 2000, "the test cluster counts by itself");

  const view = page.locator(".overview-page");
  await view.locator(".overview-stat").first().waitFor();
  assert.equal(
    (await view.locator('[data-test="cluster-id"] b').innerText()).trim(),
    truth.clusterId || "-",
  );
  assert.equal(
    (await view.locator('[data-test="controller"] b').innerText()).trim(),
    truth.controller === null || truth.controller === undefined ? "-" : String(truth.controller),
  );

  const cardValues = async () =>
    view.locator(".overview-stat-value").evaluateAll((els) => els.map((e) => e.innerText.trim()));
  const labels = await view
    .locator(".overview-stat-label")
    .evaluateAll((els) => els.map((e) => e.innerText.trim()));
  assert.deepEqual(labels, [
    "Brokers",
    "Topics",
    "Partitions",
    "Replicas",
    "Total Records",
    "Consumer Groups",
    "Under-Replicated",
    "Offline Partitions",
  ]);
  const values = await cardValues();
  const s = truth.stats;
  for (const [i, field] of ["brokers", "topics", "partitions", "replicas"].entries()) {
    assert.equal(values[i], await grouped(page, s[field]), `card ${field}`);
  }
  const underColour = await view
    .locator(".overview-stat-value")
    .nth(6)
    .evaluate((e) => getComputedStyle(e).color);
  assert.notEqual(underColour, "rgb(230, 162, 60)", "no under-replicated partition, normal colour");

  const brokers = await tableRows(view.locator(".overview-panel").first());
  assert.equal(brokers.length, truth.brokers.length);
  const first = truth.brokers[0];
  assert.deepEqual(brokers[0].slice(0, 4), [
    String(first.id),
    first.host,
    String(first.port),
    first.rack ? first.rack : "-",
  ]);
  assert.equal(brokers[0][4], first.controller ? "Controller" : "-");

  // The metrics' figures replace two cards and fill the table; nothing says to load them.
  const topPanel = view.locator(".overview-panel").nth(1);
  const metrics = await (await metricsAnswer).json();
  await topPanel.locator(".el-table").waitFor();
  const after = await cardValues();
  assert.equal(after[4], await grouped(page, metrics.messages));
  assert.equal(after[5], await grouped(page, metrics.groups));
  const top = await tableRows(topPanel);
  assert.equal(top.length, metrics.topTopics.length);
  assert.deepEqual(top[0], [
    metrics.topTopics[0].name,
    String(metrics.topTopics[0].partitions),
    await grouped(page, metrics.topTopics[0].messages),
  ]);
  assert.ok(metrics.messages >= 9, "the fixture's records are counted");
  assert.equal(await view.locator('[data-test="counts-wait"]').count(), 0);
  await shot("overview");

  // Refresh counts again, by itself too.
  const refreshAnswer = page.waitForResponse((r) => r.url().endsWith("/api/cluster/overview"));
  const recount = page.waitForResponse((r) => r.url().endsWith("/api/cluster/metrics"), {
    timeout: 120_000,
  });
  await view.getByRole("button", { name: "Refresh" }).click();
  await refreshAnswer;
  const counted = await (await recount).json();
  await eventually(async () => {
    const cards = await cardValues();
    assert.equal(cards[4], await grouped(page, counted.messages));
    assert.equal(cards[5], await grouped(page, counted.groups));
  });
}
