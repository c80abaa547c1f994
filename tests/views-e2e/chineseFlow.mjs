import assert from "node:assert/strict";
import { choose, confirmBox, exactly, localDateTime, openTab, typeDateTime } from "../lib/ui.mjs";

/** The views in Chinese: titles, labels, and a strategy label inside the confirmation. */
export async function chineseFlow({ page, prefix, openProfile, shot }) {
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "zh"));
  await page.reload();
  await openProfile();

  await openTab(page, "overview");
  await page.locator(".overview-title").getByText("集群概览").waitFor();
  await page.locator(".overview-panel .el-table").nth(1).waitFor({ timeout: 120_000 });
  const labels = await page
    .locator(".overview-stat-label")
    .evaluateAll((els) => els.map((e) => e.innerText.trim()));
  assert.deepEqual(labels, [
    "Broker 数",
    "主题数",
    "分区总数",
    "副本总数",
    "消息总数",
    "消费者组数",
    "欠同步分区",
    "离线分区",
  ]);

  await openTab(page, "topics");
  await page.locator(".topics-title").getByText("主题管理").waitFor();
  assert.equal(
    await page.locator(".topics-search input").getAttribute("placeholder"),
    "搜索主题名称",
  );
  await page.getByText("在左侧选择一个主题查看详情").waitFor();

  await openTab(page, "messages");
  await page.locator(".messages-title").getByText("消息调试").waitFor();
  await page.getByText("请先选择主题").first().waitFor();
  await page.getByRole("button", { name: "运行" }).waitFor();
  await shot("messages-zh");

  await openTab(page, "consumers");
  const view = page.locator(".consumers-page");
  await view.locator(".consumers-title").getByText("消费者组").waitFor();
  await view.locator(".consumers-search input").fill(prefix);
  await view
    .locator(".consumers-item")
    .filter({
      has: page.locator(".consumers-item-name", { hasText: exactly(`${prefix}-lagging`) }),
    })
    .click();
  await view.getByText("偏移量与积压").first().waitFor();
  await view.locator('[data-test="open-reset"]').click();
  const dialog = page.locator(".el-dialog:visible");
  await choose(page, dialog.locator('[data-test="reset-strategy"]'), "按时间戳");
  const now = localDateTime(Date.now());
  await typeDateTime(
    page,
    dialog.locator(".el-date-editor"),
    now,
    dialog.locator(".el-dialog__title"),
  );
  await dialog.locator('[data-test="reset-preview-send"]').click();
  await dialog.locator('[data-test="reset-preview"] .el-table').waitFor();
  await dialog.locator('[data-test="reset-send"]').click();
  const box = await confirmBox(page, false);
  assert.equal(box.title, "重置偏移量");
  assert.equal(
    box.text,
    `确认将消费者组 ${prefix}-lagging 的偏移量重置为「按时间戳 ${now}.000」？该操作不可恢复。`,
  );
  assert.ok(await dialog.isVisible(), "a cancelled confirmation keeps the dialog open");
  await shot("consumers-zh");
}
