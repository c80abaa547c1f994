import assert from "node:assert/strict";
import {
  choose,
  confirmBox,
  eventually,
  exactly,
  listItem,
  localDateTime,
  openTab,
  tableRows,
  toast,
  typeDateTime,
} from "../lib/ui.mjs";

const GREEN = "rgb(103, 194, 58)";

/** Selects a group and waits for its description; returns the committed offsets by "topic-partition". */
async function describeGroup(page, view, group) {
  const answer = page.waitForResponse((r) => r.url().endsWith("/api/groups/describe"));
  await (await listItem(view, "consumers", group)).click();
  await answer;
  await view.locator(".consumers-detail-title").waitFor();
  return committedOffsets(view);
}

async function committedOffsets(view) {
  const section = view.locator('[data-test="group-offsets"]');
  const rows = await tableRows(section);
  return Object.fromEntries(rows.map((r) => [`${r[0]}-${r[1]}`, Number(r[2])]));
}

async function chip(view, name) {
  return (await view.locator(`[data-test="chip-${name}"] b`).innerText()).trim();
}

/** The preview table of the open reset dialog: target offsets by "topic-partition". */
async function previewTargets(dialog) {
  const rows = await tableRows(dialog.locator('[data-test="reset-preview"] .el-table'));
  return Object.fromEntries(rows.map((r) => [`${r[0]}-${r[1]}`, Number(r[3])]));
}

/**
 * Runs a reset through preview and confirmation; `target` is what the confirmation names, or a
 * function of the previewed targets giving it.
 */
export async function resetTo(page, view, group, strategy, fill, target = strategy) {
  await view.locator('[data-test="open-reset"]').click();
  const dialog = page.locator(".el-dialog:visible");
  await dialog.waitFor();
  if (strategy !== "Earliest")
    await choose(page, dialog.locator('[data-test="reset-strategy"]'), strategy);
  if (fill) await fill(dialog);
  // Nothing is written before the preview has shown what will be.
  assert.equal(await dialog.locator('[data-test="reset-send"]').isDisabled(), true);
  await dialog.locator('[data-test="reset-preview-send"]').click();
  await dialog.locator('[data-test="reset-preview"] .el-table').waitFor();
  const shown = await previewTargets(dialog);
  await dialog.locator('[data-test="reset-send"]').click();
  const box = await confirmBox(page, true);
  const named = typeof target === "function" ? target(shown) : target;
  assert.equal(box.text, `Reset offsets of group ${group} to "${named}"? This cannot be undone.`);
  assert.equal(box.danger, true);
  return { dialog, shown };
}

export async function consumersFlow({ page, prefix, cluster, shot, startLive }) {
  const lagging = `${prefix}-lagging`;
  const live = `${prefix}-live`;
  const orders = `${prefix}-orders`;
  const dashed = `${prefix}-a-b`;
  await startLive(live, dashed);

  await openTab(page, "consumers");
  const view = page.locator(".consumers-page");
  await view.locator('[data-test="group-count"]').waitFor();
  await view.locator(".consumers-search input").fill(`  ${prefix.toUpperCase()}`);
  await eventually(async () =>
    assert.deepEqual(
      (await view.locator(".consumers-item-name").allInnerTexts()).map((t) => t.trim()),
      [lagging, live],
    ),
  );
  const dot = view.locator(".consumers-item").first().locator(".consumers-dot");
  assert.equal(await dot.evaluate((e) => getComputedStyle(e).backgroundColor), GREEN);

  // The lagging empty group: no members, lag in the danger colour, one row per committed offset.
  let offsets = await describeGroup(page, view, lagging);
  assert.equal(await chip(view, "state"), "Empty");
  assert.equal(await chip(view, "members"), "0");
  assert.equal(await chip(view, "lag"), "14");
  await view.getByText("No active members in this group").waitFor();
  assert.deepEqual(offsets, {
    [`${orders}-0`]: 1,
    [`${orders}-1`]: 0,
    [`${dashed}-0`]: 0,
    [`${dashed}-1`]: 2,
  });
  const lagTags = view.locator('[data-test="group-offsets"] .el-tag');
  assert.deepEqual(await lagTags.allInnerTexts(), ["4", "2", "4", "4"]);
  assert.equal(
    await lagTags.evaluateAll(
      (tags) => tags.filter((t) => t.className.includes("el-tag--danger")).length,
    ),
    4,
  );
  await shot("consumers");

  // The list shows members and total lag beside each group.
  assert.equal(
    (
      await view
        .locator(".consumers-item")
        .filter({ hasText: lagging })
        .locator('[data-test="group-meta"]')
        .innerText()
    ).trim(),
    "0 members · lag 14",
  );

  // Earliest: partition 0 of orders starts at 2 after the messages suite's delete. The preview
  // shows exactly what is then written.
  const { shown } = await resetTo(page, view, lagging, "Earliest");
  assert.deepEqual(shown, {
    [`${orders}-0`]: 2,
    [`${orders}-1`]: 0,
    [`${dashed}-0`]: 0,
    [`${dashed}-1`]: 0,
  });
  assert.equal(await toast(page, "success"), "Offsets reset successfully");
  await eventually(async () => assert.deepEqual(await committedOffsets(view), shown));

  await resetTo(page, view, lagging, "Latest");
  assert.equal(await toast(page, "success"), "Offsets reset successfully");
  await eventually(async () => assert.equal(await chip(view, "lag"), "0"));
  assert.equal(
    await lagTags.evaluateAll((tags) => tags.every((t) => t.className.includes("el-tag--success"))),
    true,
  );
  assert.deepEqual(await committedOffsets(view), {
    [`${orders}-0`]: 5,
    [`${orders}-1`]: 4,
    [`${dashed}-0`]: 4,
    [`${dashed}-1`]: 4,
  });

  // By time: a missing time is caught first; an hour ago skips the old records only.
  await view.locator('[data-test="open-reset"]').click();
  const dialog = page.locator(".el-dialog:visible");
  await choose(page, dialog.locator('[data-test="reset-strategy"]'), "By Timestamp");
  await dialog.locator('[data-test="reset-preview-send"]').click();
  assert.equal(await toast(page, "warning"), "Select start time");
  await choose(page, dialog.locator('[data-test="reset-strategy"]'), "Specific Offset");
  await dialog.locator('[data-test="reset-preview-send"]').click();
  assert.equal(
    await toast(page, "warning"),
    'Only "Specific Offset" requires target offsets per partition.',
  );
  await dialog.locator(".el-dialog__headerbtn").click();
  await dialog.waitFor({ state: "hidden" });

  const anHourAgo = localDateTime(Date.now() - 3_600_000);
  await resetTo(
    page,
    view,
    lagging,
    "By Timestamp",
    (d) =>
      typeDateTime(page, d.locator(".el-date-editor"), anHourAgo, d.locator(".el-dialog__title")),
    `By Timestamp ${anHourAgo}.000`,
  );
  assert.equal(await toast(page, "success"), "Offsets reset successfully");
  await eventually(async () =>
    assert.deepEqual(await committedOffsets(view), {
      [`${orders}-0`]: 3,
      [`${orders}-1`]: 2,
      [`${dashed}-0`]: 0,
      [`${dashed}-1`]: 0,
    }),
  );

  // Specific offsets, keyed by topic-partition with a "-" inside the topic name.
  // A field filled and emptied again travels as null and leaves its partition alone.
  const previewed = page.waitForRequest(
    (r) => r.method() === "POST" && r.url().endsWith("/api/groups/reset-preview"),
  );
  const sent = page.waitForRequest(
    (r) => r.method() === "POST" && r.url().endsWith("/api/groups/reset-offsets"),
  );
  await resetTo(
    page,
    view,
    lagging,
    "Specific Offset",
    async (d) => {
      const target = (p) => d.locator(`[data-test="reset-target-${dashed}-${p}"] input`);
      await target(0).fill("7");
      await target(0).blur();
      await target(0).fill("");
      await target(0).blur();
      await target(1).fill("3");
      await target(1).blur();
      await shot("consumers-reset");
    },
    (shown) =>
      `Specific Offset: ${Object.entries(shown)
        .map(([key, offset]) => `${key} → ${offset}`)
        .join(", ")}`,
  );
  assert.deepEqual(JSON.parse((await previewed).postData()), {
    cluster,
    group: lagging,
    strategy: "offset",
    timestamp: null,
    partitions: { [`${dashed}-0`]: null, [`${dashed}-1`]: 3 },
  });
  // The reset writes the previewed targets, and only those.
  assert.deepEqual(JSON.parse((await sent).postData()), {
    cluster,
    group: lagging,
    strategy: "offset",
    timestamp: null,
    partitions: { [`${dashed}-1`]: 3 },
  });
  assert.equal(await toast(page, "success"), "Offsets reset successfully");
  await eventually(async () =>
    assert.deepEqual(await committedOffsets(view), {
      [`${orders}-0`]: 3,
      [`${orders}-1`]: 2,
      [`${dashed}-0`]: 0,
      [`${dashed}-1`]: 3,
    }),
  );

  // A group with an active member: the backend refuses, the dialog stays open.
  await eventually(async () => {
    await describeGroup(page, view, live);
    assert.equal(await chip(view, "state"), "Stable");
  }, 30_000);
  assert.equal(await chip(view, "members"), "1");
  const members = await tableRows(view.locator(".consumers-detail .el-table").first());
  assert.match(members[0][1], new RegExp(`${live}-client`));
  assert.match(members[0][3], new RegExp(`${dashed}-\\d`));
  const { dialog: open } = await resetTo(page, view, live, "Earliest");
  const refusal = await toast(page, "error");
  assert.match(refusal, /^Failed to reset offsets: \S/);
  assert.ok(await open.isVisible(), "the dialog stays open after a refusal");
  await shot("consumers-refused");
  await open.locator(".el-dialog__headerbtn").click();
}
