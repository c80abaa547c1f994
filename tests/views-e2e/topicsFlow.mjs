import assert from "node:assert/strict";
import {
  eventually,
  exactly,
  openTab,
  readClipboard,
  tableRows,
  toast,
  writeClipboard,
} from "../lib/ui.mjs";

export async function topicsFlow({ page, prefix, shot, openProfile }) {
  // A fresh page: a Topics view shown before is kept with the list it loaded then.
  await page.reload();
  await openProfile();
  const listAnswer = page.waitForResponse((r) => r.url().endsWith("/api/topics/list"));
  await openTab(page, "topics");
  const all = (await (await listAnswer).json()).topics;
  const view = page.locator(".topics-page");
  const items = view.locator(".topics-item");
  const names = view.locator(".topics-item-name");
  const pill = view.locator('[data-test="topic-count"]');
  await eventually(async () => assert.equal((await pill.innerText()).trim(), String(all.length)));
  // Only the topics in view are drawn, the first ones of the list first.
  const drawn = await names.allInnerTexts();
  assert.ok(drawn.length > 0 && drawn.length <= all.length);
  assert.deepEqual(drawn, all.slice(0, drawn.length));

  // Search: trimmed, any case, anywhere in the name; the pill keeps counting every topic.
  const search = view.locator(".topics-search input");
  await search.fill(`  ${prefix.toUpperCase()}-ORD `);
  await eventually(async () => assert.deepEqual(await names.allInnerTexts(), [`${prefix}-orders`]));
  await search.fill("no-topic-matches-this-search");
  await view.getByText("No topics in this cluster").waitFor();
  assert.equal((await pill.innerText()).trim(), String(all.length));
  await search.fill(prefix);
  await eventually(async () =>
    assert.deepEqual(
      (await names.allInnerTexts()).map((t) => t.trim()),
      [`${prefix}-a-b`, `${prefix}-orders`, `${prefix}-search-target`],
    ),
  );

  // Describe: partitions in order, computed counts, broker lists, configuration.
  const orders = `${prefix}-orders`;
  await items
    .filter({ has: page.locator(".topics-item-name", { hasText: exactly(orders) }) })
    .click();
  const detail = view.locator(".topics-detail");
  const table = detail.locator('[data-test="partition-table"]');
  await table.locator(".el-table-v2__row").first().waitFor();
  assert.equal((await detail.locator(".topics-detail-title").innerText()).trim(), orders);
  const rows = await tableRows(table);
  assert.deepEqual(
    rows.map((r) => [r[0], r[4], r[5], r[6]]),
    [
      ["0", "0", "5", "5"],
      ["1", "0", "4", "4"],
      ["2", "0", "0", "0"],
    ],
  );
  assert.match(rows[0][2], /^\d+(, \d+)*$/, "replicas joined by a comma and a space");
  await detail.getByText("Topic Config").waitFor();
  await detail.locator('[data-test="config-list"]').getByText("cleanup.policy").waitFor();
  await shot("topics");

  // Copy: the heading's button, then the shortcut while the focus is on the page.
  await writeClipboard(page, "before");
  await detail.locator('[data-test="copy-topic"]').click();
  assert.equal(await toast(page, "success"), "Copied to clipboard");
  assert.equal(await readClipboard(page), orders);
  await writeClipboard(page, "before");
  await page.locator(".topics-detail-title").click();
  await page.keyboard.press("Control+c");
  assert.equal(await toast(page, "success"), "Copied to clipboard");
  assert.equal(await readClipboard(page), orders);
  // In the search box Ctrl+C is the browser's own copy of the selected text.
  await writeClipboard(page, "before");
  await search.focus();
  await search.selectText();
  await page.keyboard.press("Control+c");
  await eventually(async () => assert.equal(await readClipboard(page), prefix));

  // Divider: the list width follows the drag, clamped to 180–560 px.
  const list = view.locator(".topics-list");
  const divider = view.locator('[data-test="divider"]');
  const drag = async (dx) => {
    const box = await divider.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + 40;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx / 2, y);
    await page.mouse.move(x + dx, y);
    await page.mouse.up();
    return (await list.boundingBox()).width;
  };
  assert.equal(Math.round((await list.boundingBox()).width), 240);
  assert.equal(Math.round(await drag(500)), 560);
  assert.equal(Math.round(await drag(-600)), 180);
  assert.equal(Math.round(await drag(40)), 220);
}
