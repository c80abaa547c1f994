import assert from "node:assert/strict";
import { commitOffsets } from "../lib/kafka_fixture.mjs";
import { choose, eventually, listItem, openTab } from "../lib/ui.mjs";

// The window's default size and its minimum.
const SIZES = [
  [1280, 820],
  [960, 640],
];

// How many points (samples or bars) a chart draws, once its canvas is there.
// `chart` is a section holding the chart, or the chart itself.
async function points(chart) {
  await chart.locator("canvas").first().waitFor();
  const itself = await chart.evaluate((e) => e.classList.contains("trend-chart"));
  const root = itself ? chart : chart.locator(".trend-chart").first();
  return Number(await root.getAttribute("data-points"));
}

// Every chart of the view lies inside the window: none runs past its right edge.
async function assertChartsFit(page, view) {
  const width = page.viewportSize().width;
  for (const chart of await view.locator(".trend-chart").all()) {
    const box = await chart.boundingBox();
    if (box) assert.ok(box.x + box.width <= width + 1, `a chart ends at ${box.x + box.width}`);
  }
}

/**
 * The charts with data: a group's lag over time (in records and in time) and per partition, a
 * topic's produce rate and records per partition, the overview's top topics; in English on the
 * light theme and in Chinese on the dark one, at the window's default size and its minimum.
 */
export async function chartsFlow({ page, prefix, cluster, shot, openProfile }) {
  const topic = `${prefix}-orders`;
  const group = `charted-${prefix.split("-").pop()}`;
  await commitOffsets(cluster.bootstrapServers, group, topic, { 0: 0, 1: 0, 2: 0 });

  for (const [lang, theme, time] of [
    ["en", "light", "Time"],
    ["zh", "dark", "时间"],
  ]) {
    await page.evaluate(
      ([l, t]) => {
        localStorage.setItem("ravlin.lang.v1", l);
        localStorage.setItem("ravlin.theme.v1", t);
      },
      [lang, theme],
    );
    await page.reload();
    await openProfile();
    const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
    assert.equal(dark, theme === "dark");

    await openTab(page, "consumers");
    const groups = page.locator(".consumers-page");
    await groups.locator('[data-test="group-count"]').waitFor();
    await choose(
      page,
      groups.locator('[data-test="live-refresh"]'),
      lang === "en" ? "every 2 s" : "每 2 秒",
    );
    await (await listItem(groups, "consumers", group)).click();
    const overTime = groups.locator('[data-test="chart-group-lag"]');
    const perPartition = groups.locator('[data-test="chart-partition-lag"]');
    assert.equal(await points(perPartition), 3, "a bar per partition");
    // Two samples at the backend's 5 s interval make a line.
    await eventually(async () => assert.ok((await points(overTime)) >= 2), 30_000);
    assert.match(await overTime.locator(".u-legend").innerText(), new RegExp(time));
    await groups.locator('[data-test="chart-measure-time"]').click();
    await overTime.locator("canvas").waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await assertChartsFit(page, groups);
      await shot(`charts-group-${lang}-${theme}-${width}x${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    await openTab(page, "topics");
    const topics = page.locator(".topics-page");
    await (await listItem(topics, "topics", topic)).click();
    const records = topics.locator('[data-test="chart-partition-records"]');
    assert.equal(await points(records), 3);
    const rate = topics.locator('[data-test="chart-produce-rate"]');
    await eventually(async () => assert.ok((await points(rate)) >= 2), 30_000);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await assertChartsFit(page, topics);
      await shot(`charts-topic-${lang}-${theme}-${width}x${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    await openTab(page, "overview");
    const overview = page.locator(".overview-page");
    const top = overview.locator('[data-test="chart-top-topics"]');
    await eventually(async () => assert.ok((await points(top)) >= 1), 30_000);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await assertChartsFit(page, overview);
      await shot(`charts-overview-${lang}-${theme}-${width}x${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
  }
  await page.evaluate(() => {
    localStorage.setItem("ravlin.lang.v1", "en");
    localStorage.setItem("ravlin.theme.v1", "light");
  });
  await page.reload();
  await openProfile();
  await openTab(page, "consumers");
  await choose(page, page.locator('.consumers-page [data-test="live-refresh"]'), "every 5 s");
}
