import assert from "node:assert/strict";
import {
  choose,
  confirmBox,
  eventually,
  localDateTime,
  openTab,
  readClipboard,
  tableRows,
  toast,
  typeDateTime,
  writeClipboard,
} from "../lib/ui.mjs";

const COLUMNS = { partition: 0, offset: 1, time: 2, key: 3, value: 4 };

export async function messagesFlow({ page, prefix, backend, cluster, profile, unreachable, shot }) {
  const orders = `${prefix}-orders`;
  await openTab(page, "messages");
  const view = page.locator(".messages-page");
  const queryButton = view.locator('[data-test="query"]');
  const status = view.locator('[data-test="search-outcome"]');
  await view.getByText("Select a topic first").waitFor();
  assert.equal(await queryButton.isDisabled(), true, "no query without a topic");

  const table = view.locator(".messages-table");
  const rows = async () => {
    await table.waitFor();
    return tableRows(table);
  };
  const column = async (name) => (await rows()).map((r) => r[COLUMNS[name]]);
  let lastQuery = null;
  // Runs the form; answers the records read, in the table's order.
  const runQuery = async () => {
    const answer = page.waitForResponse(
      (r) => r.request().method() === "POST" && r.url().endsWith("/api/messages/search"),
    );
    await queryButton.click();
    const response = await answer;
    lastQuery = JSON.parse(response.request().postData());
    // The browser may not keep a streamed answer's body: the same request, asked again apart
    // from the page, reads the same records.
    const again = await fetch(`${backend.baseUrl}/api/messages/search`, {
      method: "POST",
      headers: { Authorization: `Bearer ${backend.token}`, "Content-Type": "application/json" },
      body: response.request().postData(),
    });
    const lines = (await again.text())
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));
    await eventually(async () =>
      assert.equal(await queryButton.getAttribute("data-running"), "false"),
    );
    const order = (a, b) =>
      a.timestamp - b.timestamp || a.partition - b.partition || a.offset - b.offset;
    const records = lines.filter((l) => l.type === "match").map((l) => l.record);
    return records.sort(lastQuery.start === "last" ? (a, b) => order(b, a) : order);
  };
  const setPartition = (label) =>
    choose(page, view.locator('[data-test="query-partition"]'), label);
  const setPosition = (label) => choose(page, view.locator('[data-test="query-position"]'), label);

  await choose(page, view.locator('[data-test="query-topic"]'), orders, { type: true });
  await view.locator('[data-test="query-partition"] .el-select__wrapper').click();
  await eventually(async () =>
    assert.deepEqual(
      (await page.locator(".el-select-dropdown__item:visible").allInnerTexts()).map((t) =>
        t.trim(),
      ),
      ["All partitions", "0", "1", "2"],
    ),
  );
  await page.keyboard.press("Escape");
  await view.getByText("Run a query to see records").waitFor();

  // The last 100 of each partition: every record, newest first, and the line names that range.
  let answer = await runQuery();
  assert.deepEqual(lastQuery, {
    cluster,
    topic: orders,
    partition: null,
    start: "last",
    count: 100,
    fromTime: null,
    toTime: null,
    conditions: [],
    maxMatches: 500,
    preview: true,
  });
  assert.equal(answer.length, 9);
  assert.equal((await rows()).length, 9);
  assert.equal(
    (await status.innerText()).trim(),
    "Read the last 100 of each of 3 partitions: 9 records.",
  );

  // The whole topic, cut by "At most": the line says the cap stopped it, and no more than that.
  const atMost = view.locator('[data-test="search-max"] input');
  await setPosition("The whole topic");
  await atMost.fill("4");
  await atMost.blur();
  await runQuery();
  assert.deepEqual(lastQuery.start, "earliest");
  assert.equal(lastQuery.maxMatches, 4);
  assert.equal((await rows()).length, 4);
  assert.match(
    (await status.innerText()).trim(),
    /^Stopped after 4 records, the cap set in “At most”, having read \d+ of 9 records of the whole topic \(3 partitions\)\.$/,
  );
  await atMost.fill("500");
  await atMost.blur();
  await runQuery();
  assert.equal(
    (await status.innerText()).trim(),
    "Read the whole topic (3 partitions): 9 records.",
  );

  // Earliest on one partition: its records from the start, in offset order.
  await setPosition("First records");
  await setPartition("0");
  await runQuery();
  assert.deepEqual(await column("offset"), ["0", "1", "2", "3", "4"]);
  assert.deepEqual(await column("key"), ["order-0", "order-1", "order-2", "order-3", "order-4"]);

  // By time over all partitions: only the records at or after the chosen moment.
  await setPartition("All partitions");
  await setPosition("From a time");
  await queryButton.click();
  assert.equal(await toast(page, "warning"), "Select start time");
  await typeDateTime(
    page,
    view.locator(".el-date-editor"),
    localDateTime(Date.now() - 3_600_000),
    view.locator(".messages-title"),
  );
  answer = await runQuery();
  assert.deepEqual(answer.map((m) => `${m.partition}/${m.offset}`).sort(), [
    "0/3",
    "0/4",
    "1/2",
    "1/3",
  ]);

  // Records per partition: a typed value beyond the range is pulled to the bound; N caps each
  // partition (5 and 4 records, none in partition 2).
  await setPosition("Latest records");
  const limit = view.locator('[data-test="query-limit"] input');
  await limit.fill("500000");
  await limit.blur();
  await eventually(async () => assert.equal(await limit.inputValue(), "100000"));
  await limit.fill("2");
  await limit.blur();
  await runQuery();
  assert.equal((await rows()).length, 4);
  assert.deepEqual(
    (await rows()).map((r) => `${r[COLUMNS.partition]}/${r[COLUMNS.offset]}`).sort(),
    ["0/3", "0/4", "1/2", "1/3"],
  );
  // An emptied count reads the default 100.
  await limit.fill("");
  await limit.blur();
  await runQuery();
  assert.equal(lastQuery.count, 100);
  assert.equal((await rows()).length, 9);
  await limit.fill("100");
  await limit.blur();

  // Cell rules on partition 1: cut key and value, null key, the bytes that are not UTF-8.
  await setPosition("First records");
  await setPartition("1");
  await runQuery();
  const p1 = await rows();
  assert.equal(p1[0][COLUMNS.key], `${"k".repeat(24)}…`);
  assert.equal(p1[0][COLUMNS.value], `${"v".repeat(80)}…`);
  assert.equal(p1[2][COLUMNS.key], "(null)");
  const binaryRow = table.locator(".el-table-v2__main .el-table-v2__row").nth(3);
  await binaryRow.locator(".messages-binary").waitFor();
  assert.equal(
    await table.locator(".el-table-v2__main .el-table-v2__row .messages-binary").count(),
    1,
  );
  await shot("messages");

  const dialog = page.locator(".el-dialog:visible");
  const block = (name) => dialog.locator(`[data-test="${name}"]`);
  const openDetail = async (rowIndex, cell = "row-value") => {
    await table
      .locator(".el-table-v2__main .el-table-v2__row")
      .nth(rowIndex)
      .locator(`[data-test="${cell}"]`)
      .click();
    await dialog.waitFor();
  };
  const closeDialog = async () => {
    await dialog.locator(".el-dialog__headerbtn").click();
    await dialog.waitFor({ state: "hidden" });
  };

  // A bare number is JSON; a null key reads "(null)"; the bytes are offered exactly.
  await openDetail(1);
  assert.equal(await block("json-tag").count(), 1);
  assert.equal(await block("detail-value").innerText(), "42");
  await closeDialog();
  await openDetail(2, "row-key");
  assert.equal(await block("detail-key").innerText(), "(null)");
  assert.equal(await block("json-tag").count(), 0);
  assert.equal(await block("detail-value").innerText(), "plain text, not json");
  assert.equal(await block("detail-headers").innerText(), "(none)");
  await closeDialog();
  await openDetail(3);
  // The answer carries these bytes once, as Base64; the text shown is made from them.
  assert.equal(await block("detail-value").innerText(), "\ufffd\ufffdA\u0000\ufffd");
  assert.equal(await block("detail-value-bytes").innerText(), "//5BAMM=");
  // Header bytes 0x80 0x41 are not UTF-8 either; the valid header needs no bytes.
  assert.equal(await block("detail-header-bytes").innerText(), "raw: gEE=");
  // Every header in order: the repeated key twice, the NUL inside a key shown as its picture.
  assert.equal(
    await block("detail-headers").innerText(),
    "raw: \ufffdA\ntext: fine\ntext: again\nt\u2400ab: nul",
  );
  await shot("messages-binary");
  await dialog.getByText("Not UTF-8").first().waitFor();
  await closeDialog();

  // Row copy gives the raw value.
  await writeClipboard(page, "before");
  await table.locator('[data-test="row-copy"]').nth(1).click();
  assert.equal(await toast(page, "success"), "Copied to clipboard");
  assert.equal(await readClipboard(page), "42");

  // A JSON object is indented, 64-bit numbers kept, headers one per line; copy takes the shown text.
  await setPartition("0");
  const firstRecord = (await runQuery())[0];
  await openDetail(0);
  const indented =
    '{\n  "n": 0,\n  "id": 12345678901234567891,\n  "items": [\n    "a",\n    "b"\n  ]\n}';
  assert.equal(await block("detail-value").innerText(), indented);
  // One line per header in the order of the answer.
  const headerLines = Object.entries(firstRecord.headers).map(([k, v]) => `${k}: ${v}`);
  assert.deepEqual(headerLines.toSorted(), ["seq: 0", "source: fixture"]);
  assert.equal(await block("detail-headers").innerText(), headerLines.join("\n"));
  await dialog.locator('[data-test="detail-copy"]').click();
  assert.equal(await toast(page, "success"), "Copied to clipboard");
  assert.equal(await readClipboard(page), indented);
  await shot("messages-detail");
  await closeDialog();

  // Produce with headers into partition 2, then read it back.
  await view.locator('[data-test="open-produce"]').click();
  await dialog.waitFor();
  assert.match(await dialog.locator('[data-test="produce-topic"]').innerText(), new RegExp(orders));
  await dialog.locator('[data-test="produce-partition"] input').fill("2");
  await dialog.locator('textarea[data-test="produce-value"]').fill('{"made":"by the views suite"}');
  await dialog
    .locator('textarea[data-test="produce-headers"]')
    .fill("a=1\nb = x=y \n=c\njunk\na=2");
  await shot("messages-produce");
  const produced = page.waitForRequest(
    (r) => r.method() === "POST" && r.url().endsWith("/api/messages/produce"),
  );
  const landed = page.waitForResponse((r) => r.url().endsWith("/api/messages/produce"));
  await dialog.locator('[data-test="produce-send"]').click();
  assert.deepEqual(JSON.parse((await produced).postData()), {
    cluster,
    topic: orders,
    partition: 2,
    key: null,
    value: '{"made":"by the views suite"}',
    headers: { a: "2", b: "x=y" },
  });
  // The dialog says where the record landed, keeps the form for another one and offers to show it.
  const landedAt = await (await landed).json();
  assert.equal(landedAt.partition, 2);
  assert.equal(
    await block("produce-result-text").innerText(),
    `Record produced to partition 2 at offset ${landedAt.offset}`,
  );
  assert.equal(
    await dialog.locator('textarea[data-test="produce-value"]').inputValue(),
    '{"made":"by the views suite"}',
  );
  assert.equal((await block("produce-send").innerText()).trim(), "Send another");
  await shot("messages-produced");
  await block("produce-show").click();
  await page.locator(".messages-produce-dialog").waitFor({ state: "hidden" });
  await eventually(async () =>
    assert.equal(await block("detail-value").innerText(), '{\n  "made": "by the views suite"\n}'),
  );
  assert.equal(await block("detail-headers").innerText(), "a: 2\nb: x=y");
  await closeDialog();
  await setPartition("2");
  await runQuery();
  assert.deepEqual(await column("key"), ["(null)"]);
  await openDetail(0);
  assert.equal(await block("detail-headers").innerText(), "a: 2\nb: x=y");
  assert.equal(await block("detail-value").innerText(), '{\n  "made": "by the views suite"\n}');
  await closeDialog();

  // Delete up to offset 1 of partition 0: a confirmation with the count, re-query, the low
  // watermark moves.
  await setPartition("0");
  await runQuery();
  const deleteButton = table.locator('[data-test="row-delete"]').nth(1);
  assert.equal(await deleteButton.getAttribute("title"), "Delete records up to here");
  await deleteButton.click();
  const cancelled = await confirmBox(page, false);
  assert.equal(cancelled.title, "Delete records up to here");
  assert.equal(
    cancelled.text,
    `Delete the 2 records of partition 0 of topic ${orders} up to and including offset 1? The partition will start at offset 2. This cannot be undone.`,
  );
  assert.equal(cancelled.confirmLabel, "Delete 2 records");
  assert.equal(cancelled.danger, true);
  assert.equal((await rows()).length, 5, "a cancelled delete sends nothing");
  await table.locator('[data-test="row-delete"]').nth(1).click();
  // Red, not the dialog's usual dark primary.
  const confirmColour = await page
    .locator(".el-message-box:visible .el-message-box__btns button")
    .last()
    .evaluate((b) => getComputedStyle(b).backgroundColor);
  const [red, green, blue] = confirmColour.match(/\d+/g).map(Number);
  assert.ok(
    red > 180 && green < 140 && blue < 140,
    `the confirm button is red, not ${confirmColour}`,
  );
  const requery = page.waitForResponse((r) => r.url().endsWith("/api/messages/search"));
  await confirmBox(page, true);
  assert.equal(await toast(page, "success"), "Records deleted");
  await requery;
  await eventually(async () => assert.deepEqual(await column("offset"), ["2", "3", "4"]));
  const described = await backend.call("/api/topics/describe", { cluster, topic: orders });
  assert.equal(described.partitions[0].earliest, 2);

  // A long value comes as a preview in the list; the detail dialog and copy fetch it whole. The
  // dialog shows its start at once and the rest when asked.
  const long = "long value ".repeat(3000);
  await backend.call("/api/messages/produce", {
    cluster,
    topic: orders,
    partition: 2,
    key: "long",
    value: long,
    headers: {},
  });
  await setPartition("2");
  const withLong = await runQuery();
  const at = withLong.findIndex((m) => m.key === "long");
  assert.equal((await column("key"))[at], "long", "the answer's order is the table's");
  assert.equal(withLong[at].valueTruncated, true);
  assert.equal(withLong[at].valueSize, long.length);
  assert.ok(withLong[at].value.length < long.length);
  const fetched = page.waitForResponse((r) => r.url().endsWith("/api/messages/record"));
  await openDetail(at);
  await fetched;
  await eventually(async () =>
    assert.equal(await block("detail-value").innerText(), long.slice(0, 20000)),
  );
  const rest = page.locator('.messages-detail-dialog [data-test="detail-show-rest"]');
  assert.equal((await rest.innerText()).trim(), "Show the other 13,000 characters");
  const before = page.viewportSize();
  for (const [width, height] of [
    [1280, 820],
    [960, 640],
  ]) {
    await page.setViewportSize({ width, height });
    await shot(`messages-detail-long-${width}x${height}`);
  }
  await page.setViewportSize(before);
  await rest.click();
  assert.equal(await block("detail-value").innerText(), long);
  assert.equal(await rest.count(), 0);
  await closeDialog();
  await writeClipboard(page, "before");
  await table.locator('[data-test="row-copy"]').nth(at).click();
  assert.equal(await toast(page, "success"), "Copied to clipboard");
  assert.equal(await readClipboard(page), long);

  // Another connection and back: the topic, the form and the records read are as they were.
  const shown = await rows();
  const line = (await status.innerText()).trim();
  const openConnection = async (name) => {
    await page.locator(".conn-item").filter({ hasText: name }).click();
    await page.locator(".workspace-name").filter({ hasText: name }).waitFor();
  };
  await openConnection(unreachable.name);
  await view.locator('[data-test="load-failed"]').waitFor({ timeout: 20_000 });
  await openConnection(profile.name);
  assert.equal(await view.locator('[data-test="load-failed"]').count(), 0);
  assert.deepEqual(await rows(), shown);
  assert.equal((await status.innerText()).trim(), line);
  // An Element Plus select holds its chosen label among empty placeholders.
  const selected = async (field) =>
    (await view.locator(`[data-test="${field}"] .el-select__selected-item`).allInnerTexts())
      .map((text) => text.trim())
      .filter(Boolean);
  assert.deepEqual(await selected("query-topic"), [orders]);
  assert.deepEqual(await selected("query-partition"), ["2"]);
}
