// Changing a cluster from the views: create, edit, grow, empty and delete a topic; preview then
// reset a group; and a read-only profile that offers none of it. English, then Chinese.
import assert from "node:assert/strict";
import {
  choose,
  confirmBox,
  eventually,
  exactly,
  listItem,
  openTab,
  tableRows,
  toast,
} from "../lib/ui.mjs";
import { resetTo } from "./consumersFlow.mjs";

const SIZES = [
  [1280, 820],
  [960, 640],
];

/** Pictures of what is on screen at the window's default and minimum sizes. */
async function shotSizes(page, shot, name) {
  const before = page.viewportSize();
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await shot(`${name}-${width}x${height}`);
  }
  await page.setViewportSize(before);
}

/** The text field of a widget, whether the widget hands its attributes to the field or not. */
function input(host, test) {
  return host.locator(`[data-test="${test}"]`).locator("xpath=descendant-or-self::input").first();
}

async function selectTopic(page, view, topic) {
  const answer = page.waitForResponse((r) => r.url().endsWith("/api/topics/describe"));
  await (await listItem(view, "topics", topic)).click();
  await answer;
  await view
    .locator(".topics-detail-title")
    .filter({ hasText: exactly(topic) })
    .waitFor();
}

async function partitionRows(view) {
  return tableRows(view.locator('[data-test="partition-table"]'));
}

async function verdict(dialog) {
  const alert = dialog.locator('[data-test="create-verdict"]');
  await alert.waitFor();
  return (await alert.innerText()).trim();
}

async function setReadOnly(page, profileName, on) {
  await page.locator(".conn-item").filter({ hasText: profileName }).hover();
  await page
    .locator(".conn-item")
    .filter({ hasText: profileName })
    .locator('[data-test="edit-cluster"]')
    .click();
  const dialog = page.locator(".profile-dialog");
  await dialog.waitFor();
  const toggle = dialog.locator('[data-test="profile-read-only"]');
  const checked = () => toggle.evaluate((e) => e.classList.contains("is-checked"));
  if ((await checked()) !== on) await toggle.click();
  await eventually(async () => assert.equal(await checked(), on));
  return dialog;
}

export async function adminFlow({ page, prefix, profile, shot, openProfile }) {
  const made = `${prefix}_made`;
  await openTab(page, "topics");
  const view = page.locator(".topics-page");
  await view.locator('[data-test="topic-count"]').waitFor();

  // Create: the name is checked before anything is sent, then Kafka validates.
  await view.locator('[data-test="open-create-topic"]').click();
  let dialog = page.locator(".topics-create-dialog");
  await dialog.waitFor();
  await input(dialog, "create-name").fill("has space");
  await dialog.locator('[data-test="create-validate"]').click();
  assert.equal(await toast(page, "warning"), "Only letters a-z, A-Z, digits, '.', '_' and '-'");
  await input(dialog, "create-name").fill(made);
  await input(dialog, "create-partitions").fill("2");
  await input(dialog, "create-config-name-0").fill("retention.ms");
  await input(dialog, "create-config-value-0").fill("soon");
  await dialog.locator('[data-test="create-validate"]').click();
  assert.match(await verdict(dialog), /^Kafka refuses this topic: .*retention\.ms/);
  await input(dialog, "create-config-value-0").fill("172800000");
  await dialog.locator('[data-test="create-verdict"]').waitFor({ state: "hidden" });
  await dialog.locator('[data-test="create-validate"]').click();
  assert.equal(await verdict(dialog), "Kafka accepts this topic");
  await shotSizes(page, shot, "topics-create");
  await dialog.locator('[data-test="create-send"]').click();
  assert.equal(await toast(page, "success"), `Topic ${made} created`);
  await dialog.waitFor({ state: "hidden" });
  await view
    .locator(".topics-detail-title")
    .filter({ hasText: exactly(made) })
    .waitFor();
  await eventually(async () => assert.equal((await partitionRows(view)).length, 2));
  // The config list draws the rows in view: retention.ms is further down.
  await view.locator(".topics-config").hover();
  await page.mouse.wheel(0, 3000);
  await view.locator(".topics-config").getByText("172800000").waitFor();
  assert.equal(
    (await view.locator('[data-test="config-readable-retention.ms"]').innerText()).trim(),
    "2 days",
  );

  // A name Kafka takes for the same one: warned at once, refused by Kafka's validation.
  await view.locator('[data-test="open-create-topic"]').click();
  dialog = page.locator(".topics-create-dialog");
  await input(dialog, "create-name").fill(`${prefix}.made`);
  await dialog.locator('[data-test="create-collision"]').getByText(made).waitFor();
  await dialog.locator('[data-test="create-validate"]').click();
  assert.match(await verdict(dialog), /^Kafka refuses this topic: .*collides/);
  await dialog.locator(".el-dialog__headerbtn").click();
  await dialog.waitFor({ state: "hidden" });

  // Edit configs: each value's source; a refused value keeps the old one; reset to default.
  await view.locator('[data-test="open-edit-configs"]').click();
  dialog = page.locator(".topics-config-dialog");
  await input(dialog, "config-filter").fill("retention.ms");
  const row = dialog
    .locator(".el-table__row")
    .filter({ has: page.locator("td:first-child", { hasText: exactly("retention.ms") }) });
  await eventually(async () =>
    assert.match(await row.innerText(), /172800000 2 days\s+Topic override/),
  );
  await dialog.locator('[data-test="config-edit-retention.ms"]').click();
  await input(dialog, "config-input-retention.ms").fill("later");
  await dialog.locator('[data-test="config-save-retention.ms"]').click();
  assert.match(await toast(page, "error"), /^Failed to change the config: .*retention\.ms/);
  await input(dialog, "config-input-retention.ms").fill("3600000");
  await dialog.locator('[data-test="config-save-retention.ms"]').click();
  assert.equal(await toast(page, "success"), "Config retention.ms changed");
  await eventually(async () =>
    assert.match(await row.innerText(), /3600000 1 hour\s+Topic override/),
  );
  await shotSizes(page, shot, "topics-configs");
  await dialog.locator('[data-test="config-reset-retention.ms"]').click();
  const box = await confirmBox(page, true);
  assert.equal(box.text, `Reset retention.ms of topic ${made} to its default?`);
  assert.equal(await toast(page, "success"), "Config retention.ms reset to default");
  await eventually(async () => assert.match(await row.innerText(), /604800000 7 days\s+Default/));
  await dialog.locator(".el-dialog__headerbtn").click();
  await dialog.waitFor({ state: "hidden" });

  await shotSizes(page, shot, "topics-actions");

  // Add partitions, with the warning about keyed records.
  await view.locator('[data-test="open-add-partitions"]').click();
  dialog = page.locator(".el-dialog:visible");
  await dialog.getByText("Records with keys will map to other partitions").waitFor();
  await input(dialog, "partitions-total").fill("3");
  await shotSizes(page, shot, "topics-partitions");
  await dialog.locator('[data-test="partitions-send"]').click();
  assert.equal(
    (await confirmBox(page, true)).text,
    `Add partitions to topic ${made}: 2 → 3? Partitions cannot be removed again.`,
  );
  assert.equal(await toast(page, "success"), "Partitions added");
  await eventually(async () => assert.equal((await partitionRows(view)).length, 3));

  // Empty, confirmed.
  await view.locator('[data-test="empty-topic"]').click();
  assert.match(
    (await confirmBox(page, true)).text,
    new RegExp(`^Delete every record of topic ${made}`),
  );
  assert.equal(await toast(page, "success"), `Topic ${made} emptied`);

  // Delete: only the topic's exact name opens the way.
  await view.locator('[data-test="delete-topic"]').click();
  const prompt = page.locator(".el-message-box:visible");
  await prompt.locator("input").fill(made.toUpperCase());
  await prompt.locator(".el-message-box__btns button").last().click();
  await prompt.getByText("Type the topic's name exactly").waitFor();
  await shotSizes(page, shot, "topics-delete");
  await prompt.locator("input").fill(made);
  await prompt.locator(".el-message-box__btns button").last().click();
  assert.equal(await toast(page, "success"), `Topic ${made} deleted`);
  await eventually(async () =>
    assert.equal(
      await view
        .locator(".topics-item")
        .filter({ has: page.locator(".topics-item-name", { hasText: exactly(made) }) })
        .count(),
      0,
    ),
  );
  await view.getByText("Select a topic on the left to view details").waitFor();

  // A shift by -1 on one chosen topic: the preview is what gets written.
  await openTab(page, "consumers");
  const groups = page.locator(".consumers-page");
  await groups.locator(".consumers-search input").fill(prefix);
  const lagging = `${prefix}-lagging`;
  await groups.locator(".consumers-item").filter({ hasText: lagging }).click();
  await groups.locator(".consumers-detail-title").waitFor();
  const before = Object.fromEntries(
    (await tableRows(groups.locator('[data-test="group-offsets"]'))).map((r) => [
      `${r[0]}-${r[1]}`,
      Number(r[2]),
    ]),
  );
  const dashed = `${prefix}-a-b`;
  const { shown: targets } = await resetTo(
    page,
    groups,
    lagging,
    "Shift by",
    async (d) => {
      await input(d, "reset-shift").fill("-1");
      await choose(page, d.locator('[data-test="reset-topic"]'), dashed);
    },
    `Shift by -1 · ${dashed}`,
  );
  assert.deepEqual(Object.keys(targets).sort(), [`${dashed}-0`, `${dashed}-1`]);
  for (const [key, target] of Object.entries(targets))
    assert.equal(target, Math.max(0, before[key] - 1));
  assert.equal(await toast(page, "success"), "Offsets reset successfully");
  await eventually(async () => {
    const now = Object.fromEntries(
      (await tableRows(groups.locator('[data-test="group-offsets"]'))).map((r) => [
        `${r[0]}-${r[1]}`,
        Number(r[2]),
      ]),
    );
    assert.deepEqual(now, { ...before, ...targets });
  });

  await shotSizes(page, shot, "consumers-list-lag");
  await groups.locator('[data-test="open-reset"]').click();
  let reopened = page.locator(".consumers-reset-dialog");
  await choose(page, reopened.locator('[data-test="reset-strategy"]'), "Latest");
  await reopened.locator('[data-test="reset-preview-send"]').click();
  await reopened.locator('[data-test="reset-preview"] .el-table').waitFor();
  await shotSizes(page, shot, "consumers-reset-preview");
  await reopened.locator(".el-dialog__headerbtn").click();
  await reopened.waitFor({ state: "hidden" });
  await groups.locator('[data-test="open-delete-offsets"]').click();
  reopened = page.locator(".el-dialog:visible");
  await shotSizes(page, shot, "consumers-delete-offsets");
  await reopened.locator(".el-dialog__headerbtn").click();
  await reopened.waitFor({ state: "hidden" });

  // Read-only: the badge, and no change offered anywhere.
  const profileDialog = await setReadOnly(page, profile.name, true);
  await shotSizes(page, shot, "profile-read-only");
  await profileDialog.locator('[data-test="profile-save"]').click();
  await profileDialog.waitFor({ state: "hidden" });
  await page.locator('.conn-item [data-test="read-only-badge"]').getByText("Read-only").waitFor();
  await page.locator('[data-test="workspace-read-only"]').waitFor();
  // The flag is kept with the profile: a reload brings it back read-only.
  await page.reload();
  await openProfile();
  await page.locator('[data-test="workspace-read-only"]').waitFor();
  await openTab(page, "topics");
  await selectTopic(page, view, `${prefix}-orders`);
  for (const action of [
    "open-create-topic",
    "open-add-partitions",
    "open-edit-configs",
    "empty-topic",
    "delete-topic",
  ])
    assert.equal(await view.locator(`[data-test="${action}"]`).count(), 0, action);
  await shotSizes(page, shot, "read-only-topics");
  await openTab(page, "messages");
  await page.locator(".messages-title").waitFor();
  assert.equal(await page.locator('[data-test="open-produce"]').count(), 0);
  // Neither a row nor a record's detail offers a change.
  const messages = page.locator(".messages-page");
  await choose(page, messages.locator('[data-test="query-topic"]'), `${prefix}-orders`, {
    type: true,
  });
  await messages.locator('[data-test="query"]').click();
  const firstRow = messages.locator(".messages-table .el-table-v2__main .el-table-v2__row").first();
  await firstRow.waitFor();
  for (const action of ["row-delete", "row-reproduce"])
    assert.equal(await messages.locator(`[data-test="${action}"]`).count(), 0, action);
  await firstRow.locator('[data-test="row-value"]').click();
  const detail = page.locator(".el-dialog:visible");
  await detail.locator('[data-test="detail-value"]').waitFor();
  assert.equal(await detail.locator('[data-test="detail-reproduce"]').count(), 0);
  await shotSizes(page, shot, "read-only-record-detail");
  await detail.locator(".el-dialog__headerbtn").click();
  await detail.waitFor({ state: "hidden" });
  await openTab(page, "consumers");
  await groups.locator(".consumers-search input").fill(prefix);
  // The profile's flag travels with every request, so the backend can refuse any change.
  const described = page.waitForRequest((r) => r.url().endsWith("/api/groups/describe"));
  await groups.locator(".consumers-item").filter({ hasText: lagging }).click();
  assert.equal(JSON.parse((await described).postData()).cluster.readOnly, true);
  await groups.locator(".consumers-detail-title").waitFor();
  for (const action of ["open-reset", "open-delete-offsets", "delete-group"])
    assert.equal(await groups.locator(`[data-test="${action}"]`).count(), 0, action);
  const again = await setReadOnly(page, profile.name, false);
  await again.locator('[data-test="profile-save"]').click();
  await again.waitFor({ state: "hidden" });
  assert.equal(await page.locator('[data-test="workspace-read-only"]').count(), 0);
}

/** The new dialogs in Chinese. */
export async function adminChineseFlow({ page, prefix, profile, shot, openProfile }) {
  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "zh"));
  await page.reload();
  await openProfile();
  await openTab(page, "topics");
  const view = page.locator(".topics-page");
  await view.locator('[data-test="open-create-topic"]').getByText("新建主题").click();
  let dialog = page.locator(".topics-create-dialog");
  await input(dialog, "create-name").fill(`${prefix}-zh`);
  await dialog.locator('[data-test="create-validate"]').click();
  assert.equal(await verdict(dialog), "Kafka 接受此主题");
  await shotSizes(page, shot, "topics-create-zh");
  await dialog.locator(".el-dialog__headerbtn").click();

  await selectTopic(page, view, `${prefix}-orders`);
  await view.locator('[data-test="open-edit-configs"]').click();
  dialog = page.locator(".topics-config-dialog");
  await input(dialog, "config-filter").fill("cleanup.policy");
  await dialog.locator(".el-table__row").getByText("默认").waitFor();
  await shotSizes(page, shot, "topics-configs-zh");
  await dialog.locator(".el-dialog__headerbtn").click();
  await view.locator('[data-test="open-add-partitions"]').click();
  dialog = page.locator(".el-dialog:visible");
  await dialog.getByText("此后带 Key 的消息将映射到其他分区").waitFor();
  await shotSizes(page, shot, "topics-partitions-zh");
  await dialog.locator(".el-dialog__headerbtn").click();
  await view.locator('[data-test="delete-topic"]').click();
  const prompt = page.locator(".el-message-box:visible");
  await prompt.getByText("请输入主题名称以确认").waitFor();
  await shotSizes(page, shot, "topics-delete-zh");
  await prompt.locator(".el-message-box__btns button").first().click();

  await openTab(page, "consumers");
  const groups = page.locator(".consumers-page");
  await groups.locator(".consumers-search input").fill(prefix);
  await groups
    .locator(".consumers-item")
    .filter({ hasText: `${prefix}-lagging` })
    .click();
  await groups.locator('[data-test="open-reset"]').getByText("重置偏移量").click();
  dialog = page.locator(".consumers-reset-dialog");
  await choose(page, dialog.locator('[data-test="reset-strategy"]'), "按偏移量平移");
  await input(dialog, "reset-shift").fill("2");
  await dialog.locator('[data-test="reset-preview-send"]').getByText("预览").click();
  await dialog.locator('[data-test="reset-preview"]').getByText("重置后积压").waitFor();
  await shotSizes(page, shot, "consumers-reset-preview-zh");
  await dialog.locator(".el-dialog__headerbtn").click();
  await groups.locator('[data-test="open-delete-offsets"]').click();
  dialog = page.locator(".el-dialog:visible");
  await dialog.getByText("删除偏移量").first().waitFor();
  await shotSizes(page, shot, "consumers-delete-offsets-zh");
  await dialog.locator(".el-dialog__headerbtn").click();

  const profileDialog = await setReadOnly(page, profile.name, true);
  await profileDialog.getByText("建议生产集群开启").waitFor();
  await shotSizes(page, shot, "profile-read-only-zh");
  await profileDialog.locator('[data-test="profile-save"]').click();
  await page.locator('[data-test="workspace-read-only"]').getByText("只读").waitFor();
  await shotSizes(page, shot, "read-only-consumers-zh");
  await openTab(page, "messages");
  const messages = page.locator(".messages-page");
  await choose(page, messages.locator('[data-test="query-topic"]'), `${prefix}-orders`, {
    type: true,
  });
  await messages.locator('[data-test="query"]').click();
  await messages.locator(".messages-table .el-table-v2__main .el-table-v2__row").first().waitFor();
  assert.equal(await messages.locator('[data-test="row-delete"]').count(), 0);
  await shotSizes(page, shot, "read-only-messages-zh");
  const off = await setReadOnly(page, profile.name, false);
  await off.locator('[data-test="profile-save"]').click();
  await off.waitFor({ state: "hidden" });
}
