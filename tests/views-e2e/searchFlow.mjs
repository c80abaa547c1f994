// Search inside a topic through the page: conditions, matches arriving with a progress bar,
// Stop on a large topic, Live follow, and an export into the storage folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { choose, eventually, openTab, tableRows } from "../lib/ui.mjs";

// A topic of 800,000 records of 200 bytes, written by Kafka's own producer tool, so that a
// search runs long enough to be watched and stopped.
function createLargeTopic(bootstrap, topic) {
  const java = ["-cp", process.env.RAVLIN_KAFKA_CLI_CLASSPATH, "-Xmx256m"];
  execFileSync(
    "java",
    [
      ...java,
      "org.apache.kafka.tools.TopicCommand",
      "--bootstrap-server",
      bootstrap,
      "--create",
      "--topic",
      topic,
      "--partitions",
      "4",
    ],
    { stdio: "ignore" },
  );
  execFileSync(
    "java",
    [
      ...java,
      "org.apache.kafka.tools.ProducerPerformance",
      "--topic",
      topic,
      "--num-records",
      "800000",
      "--record-size",
      "200",
      "--throughput",
      "-1",
      "--producer-props",
      `bootstrap.servers=${bootstrap}`,
      "linger.ms=20",
      "batch.size=262144",
    ],
    { stdio: "ignore" },
  );
}

// Element Plus hands a text field's attributes to its input, a number field's to its wrapper.
const input = (host) => host.locator("xpath=descendant-or-self::input").first();

export async function searchFlow({ page, prefix, backend, cluster, shot, openProfile }) {
  const orders = `${prefix}-orders`;
  const large = `${prefix}-large`;
  createLargeTopic(cluster.bootstrapServers, large);
  const folder = mkdtempSync(path.join(tmpdir(), "ravlin-export-"));
  // The storage folder the settings dialog would have saved.
  await page.evaluate((f) => localStorage.setItem("ravlin.output-root.v1", f), folder);
  await page.reload();
  await openProfile();
  await openTab(page, "messages");
  const view = page.locator(".messages-page");
  const panel = view.locator('[data-test="search-panel"]');
  const rows = async () => tableRows(view.locator(".messages-table"));
  // The status line below the table: the range read, how far, how it ended.
  const outcome = view.locator('[data-test="search-outcome"]');
  const runButton = panel.locator('[data-test="query"]');
  const openExportMenu = async () => {
    await panel.locator('[data-test="export-menu"] button').click();
  };

  // What the topic holds now (the messages flow deletes some records), read apart from the page.
  const answer = await fetch(`${backend.baseUrl}/api/messages/query`, {
    method: "POST",
    headers: { Authorization: `Bearer ${backend.token}`, "Content-Type": "application/json" },
    body: JSON.stringify({
      cluster,
      topic: orders,
      partition: null,
      position: "earliest",
      limit: 1000,
    }),
  });
  const held = (await answer.json()).messages;
  const keyed = held
    .filter((m) => m.key?.startsWith("order-"))
    .map((m) => m.key)
    .sort();
  const above = held
    .filter((m) => m.key?.startsWith("order-") && JSON.parse(m.value).n > 2)
    .map((m) => m.key)
    .sort();
  assert.ok(above.length > 0, "the fixture keeps orders with n > 2");

  await choose(page, view.locator('[data-test="query-topic"]'), orders, { type: true });
  await panel.locator('[data-test="add-condition"]').click();
  await choose(page, panel.locator('[data-test="condition-field"]'), "Key");
  await input(panel.locator('[data-test="condition-text"]')).fill("order-");
  await runButton.click();
  await outcome.filter({ hasText: /^Scanned the last 100 of each of 3 partitions: / }).waitFor();
  assert.deepEqual((await rows()).map((r) => r[3]).sort(), keyed, "the keyed orders match");
  // The folded line says what the conditions are, and that all must hold.
  await panel.locator('[data-test="conditions-fold"]').click();
  assert.match(
    await panel.locator('[data-test="conditions-line"]').innerText(),
    /Conditions \(all must hold\)\s+Key contains “order-”/,
  );
  await panel.locator('[data-test="conditions-toggle"]').click();

  // A JSON field compared as a number.
  await choose(page, panel.locator('[data-test="condition-field"]'), "JSON field");
  await input(panel.locator('[data-test="condition-path"]')).fill("n");
  await choose(page, panel.locator('[data-test="condition-op"]'), "greater than");
  await input(panel.locator('[data-test="condition-text"]')).fill("2");
  await runButton.click();
  await outcome.filter({ hasText: /^Scanned the last 100 of each of 3 partitions: / }).waitFor();
  assert.deepEqual((await rows()).map((r) => r[3]).sort(), above);

  // The whole search exported into the storage folder, its path shown.
  await openExportMenu();
  await page.locator('[data-test="export-jsonl"]').click();
  const shownPath = panel.locator('[data-test="export-path"] code');
  await shownPath.waitFor();
  const file = (await shownPath.innerText()).trim();
  assert.equal(path.dirname(file), folder);
  const lines = readFileSync(file, "utf8")
    .trim()
    .split("\n")
    .map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((l) => l.key).sort(), above);
  assert.equal(readdirSync(folder).length, 1, "nothing but the export in the folder");

  // A plain read from an offset in every partition, cut at 2 by "At most"; then "Load more"
  // goes on without repeating a row.
  await panel.getByRole("button", { name: "Remove condition" }).click();
  await choose(page, view.locator('[data-test="query-position"]'), "From an offset");
  await input(view.locator('[data-test="query-offset"]')).fill("1");
  await input(panel.locator('[data-test="search-max"]')).fill("2");
  await runButton.click();
  await eventually(async () => assert.equal((await rows()).length, 2));
  await outcome.filter({ hasText: /^Stopped after 2 records, the cap/ }).waitFor();
  assert.ok(
    (await rows()).every((r) => Number(r[1]) >= 1),
    "no row before the start offset",
  );
  await view.locator('[data-test="load-more"]').click();
  await eventually(async () => assert.ok((await rows()).length > 2));
  const seen = (await rows()).map((r) => `${r[0]}@${r[1]}`);
  assert.equal(new Set(seen).size, seen.length, `a row came twice: ${seen}`);

  // Only the rows shown now, exported as they are: the file holds exactly those records.
  await openExportMenu();
  const asJsonl = page.locator('[data-test="export-rows-jsonl"]');
  await asJsonl.waitFor({ state: "visible" });
  await shot("export-rows-menu");
  await asJsonl.click();
  await eventually(async () => assert.notEqual((await shownPath.innerText()).trim(), file));
  const rowsFile = (await shownPath.innerText()).trim();
  assert.equal(path.dirname(rowsFile), folder);
  const written = readFileSync(rowsFile, "utf8")
    .trim()
    .split("\n")
    .map((l) => JSON.parse(l));
  assert.deepEqual(written.map((l) => `${l.partition}@${l.offset}`).sort(), [...seen].sort());
  const shownRows = await rows();
  for (const l of written) {
    const row = shownRows.find((r) => r[0] === String(l.partition) && r[1] === String(l.offset));
    if (l.key?.startsWith("order-"))
      assert.equal(row[3], l.key, `the key of ${l.partition}@${l.offset}`);
  }
  assert.equal(readdirSync(folder).length, 2, "the earlier export is kept beside the new one");
  await input(panel.locator('[data-test="search-max"]')).fill("500");

  // A long search of the whole topic shows its progress and stops on request, keeping what it
  // found.
  await choose(page, view.locator('[data-test="query-topic"]'), large, { type: true });
  await choose(page, view.locator('[data-test="query-position"]'), "The whole topic");
  await panel.locator('[data-test="add-condition"]').click();
  await choose(page, panel.locator('[data-test="condition-field"]'), "Value");
  await choose(page, panel.locator('[data-test="condition-op"]'), "contains");
  await input(panel.locator('[data-test="condition-text"]')).fill("never there");
  await runButton.click();
  const progress = outcome;
  await progress.filter({ hasText: /^Scanning the whole topic \(4 partitions\) · / }).waitFor();
  await eventually(async () => assert.equal((await runButton.innerText()).trim(), "Stop"));
  await eventually(async () => assert.doesNotMatch(await progress.innerText(), / · 0 of /));
  await shot("search-running");
  await runButton.click();
  await outcome.waitFor();
  const after = (await outcome.innerText()).trim();
  assert.match(
    after,
    /^Stopped after [\d,]+ of 800,000 records of the whole topic \(4 partitions\); the 0 found are kept\.$/,
    `a stopped search says so, not "${after}"`,
  );
  const [scanned, planned] = (await progress.innerText())
    .match(/[\d,]+/g)
    .map((n) => Number(n.replace(/,/g, "")));
  assert.ok(scanned < planned, `stopped part-way: ${scanned} of ${planned}`);

  // Live: a record written after the switch turned on appears on top.
  await choose(page, view.locator('[data-test="query-topic"]'), orders, { type: true });
  await input(panel.locator('[data-test="condition-text"]')).fill("hello");
  await panel.locator('[data-test="search-live"]').click();
  await progress.filter({ hasText: "Live" }).waitFor();
  const produced = await fetch(`${backend.baseUrl}/api/messages/produce`, {
    method: "POST",
    headers: { Authorization: `Bearer ${backend.token}`, "Content-Type": "application/json" },
    body: JSON.stringify({
      cluster,
      topic: orders,
      partition: 2,
      key: "live-key",
      value: "live hello",
      headers: {},
    }),
  });
  assert.equal(produced.status, 200);
  await eventually(async () => assert.equal((await rows())[0]?.[3], "live-key"), 5000);
  assert.equal(
    (await view.locator('[data-test="record-count"]').innerText()).trim(),
    "1 shown of 1 arrived",
  );
  await shot("search-live");
  await panel.locator('[data-test="search-live"]').click();
  await eventually(async () => assert.equal(await runButton.isDisabled(), false));

  // The view with a condition folded into its line, at the window's default and minimum sizes,
  // in both languages and both themes.
  const before = page.viewportSize();
  for (const [lang, theme] of [
    ["en", "light"],
    ["en", "dark"],
    ["zh", "light"],
    ["zh", "dark"],
  ]) {
    await page.evaluate(
      ([l, th]) => {
        localStorage.setItem("ravlin.lang.v1", l);
        localStorage.setItem("ravlin.theme.v1", th);
      },
      [lang, theme],
    );
    await page.reload();
    await openProfile();
    await openTab(page, "messages");
    await choose(page, view.locator('[data-test="query-topic"]'), orders, { type: true });
    await panel.locator('[data-test="add-condition"]').click();
    await input(panel.locator('[data-test="condition-text"]')).fill("n");
    await panel.locator('[data-test="conditions-fold"]').click();
    await runButton.click();
    await eventually(async () => assert.ok((await rows()).length > 0));
    for (const [width, height] of [
      [1280, 820],
      [960, 640],
    ]) {
      await page.setViewportSize({ width, height });
      await shot(`search-${lang}-${theme}-${width}x${height}`);
    }
    await page.setViewportSize(before);
  }
  await page.evaluate(() => localStorage.setItem("ravlin.theme.v1", "light"));
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
  await page.reload();
  await openProfile();
  // Suites that rank topics by size share the broker; this one must not crowd them out.
  execFileSync(
    "java",
    [
      "-cp",
      process.env.RAVLIN_KAFKA_CLI_CLASSPATH,
      "org.apache.kafka.tools.TopicCommand",
      "--bootstrap-server",
      cluster.bootstrapServers,
      "--delete",
      "--topic",
      large,
    ],
    { stdio: "ignore" },
  );
}
