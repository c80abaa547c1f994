import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { layoutProblems } from "./layoutCheck.mjs";
import { choose, clearToasts, eventually, exactly, listItem, openTab } from "../lib/ui.mjs";

// The window's minimum, its default size, and a large screen.
const SIZES = [
  [960, 640],
  [1280, 820],
  [1920, 1080],
];

const FRAME = [
  { name: "settings button", css: '[data-test="open-settings"]' },
  { name: "side bar toggle", css: '[data-test="sidebar-toggle"]' },
  { name: "connection", css: ".conn-item", first: 2, optional: true },
  { name: "cluster name", css: ".workspace-name" },
  { name: "tab", css: ".tab-btn", oneLine: true, whole: true },
];

// Inside the page only shown elements are looked at, so `.el-dialog` is the open dialog.
/** The parts every dialog shows, plus its own. */
const dialog = (...own) => [
  { name: "dialog title", css: ".el-dialog .el-dialog__title" },
  { name: "dialog close", css: ".el-dialog .el-dialog__headerbtn" },
  {
    name: "field label",
    css: ".el-dialog .el-form-item__label",
    optional: true,
    whole: true,
    oneLine: true,
  },
  {
    name: "field",
    css: ".el-dialog .el-form-item__content > :not(.el-form-item__error)",
    optional: true,
  },
  {
    name: "dialog button",
    css: ".el-dialog .el-dialog__footer .el-button",
    optional: true,
    whole: true,
  },
  ...own,
];

const headers = (scope) => ({
  name: "column header",
  css: `${scope} thead th, ${scope} .el-table-v2__header-cell`,
  oneLine: true,
  whole: true,
});
const firstRow = (scope) => ({
  name: "first row cell",
  css: `${scope} .el-table__body tbody tr:first-child td, ${scope} .el-table-v2__main .el-table-v2__row:first-child .el-table-v2__row-cell`,
});

async function chooseNth(page, host, index) {
  await host.locator(".el-select__wrapper").click();
  await page.locator(".el-select-dropdown__item:visible").nth(index).click();
  await eventually(async () =>
    assert.equal(await page.locator(".el-select-dropdown__item:visible").count(), 0),
  );
}

async function settle(page) {
  await page.mouse.move(1, 1);
  await clearToasts(page);
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running"),
  );
}

async function closeDialog(page) {
  const open = page.locator(".el-dialog:visible");
  await open.locator(".el-dialog__headerbtn").click();
  await open.waitFor({ state: "hidden" });
}

/**
 * Every view and its main dialogs at each window size in both languages: each named part is
 * inside the window, on top, and shows its whole text. One screenshot per screen.
 */
export async function layoutFlow({ page, prefix, openProfile, startLive, shotsDir }) {
  const orders = `${prefix}-orders`;
  const dashed = `${prefix}-a-b`;
  const live = `${prefix}-layout-live`;
  await startLive(live, dashed);
  const dir = path.join(shotsDir, "layout");
  mkdirSync(dir, { recursive: true });

  const pickGroup = async (group) => {
    const view = page.locator(".consumers-page");
    await (await listItem(view, "consumers", group)).click();
    await view
      .locator(".consumers-detail-title")
      .filter({ hasText: exactly(group) })
      .waitFor();
  };

  const screens = [
    {
      name: "overview",
      open: async () => {
        await openTab(page, "overview");
        await page.locator(".overview-stats").waitFor();
        await page.locator(".overview-panel .el-table").nth(1).waitFor({ timeout: 60_000 });
      },
      parts: [
        ...FRAME,
        { name: "title", css: ".overview-title" },
        { name: "chip", css: ".overview-chip", whole: true },
        { name: "refresh", css: ".overview-header .el-button", whole: true },
        { name: "stat", css: ".overview-stat" },
        { name: "stat label", css: ".overview-stat-label", whole: true },
        headers(".overview-panel"),
        { name: "controller tag", css: ".overview-panel .el-tag", whole: true },
      ],
    },
    {
      name: "topics",
      open: async () => {
        await openTab(page, "topics");
        await (await listItem(page.locator(".topics-page"), "topics", orders)).click();
        await page.locator('[data-test="partition-table"] .el-table-v2__row').first().waitFor();
      },
      parts: [
        ...FRAME,
        { name: "search", css: ".topics-search" },
        { name: "tool", css: ".topics-tools .el-button", whole: true },
        { name: "topic", css: ".topics-item", first: 3 },
        { name: "topic title", css: ".topics-detail-title" },
        { name: "topic action", css: ".topics-detail-head .el-button", whole: true },
        headers(".topics-detail"),
        firstRow(".topics-detail"),
        {
          name: "config name",
          css: ".topics-config .topics-config-name",
          first: 5,
          oneLine: true,
          whole: true,
        },
      ],
    },
    {
      name: "topic-configs",
      open: async () => {
        await page.locator('[data-test="open-edit-configs"]').click();
        await page.locator(".el-dialog:visible .el-table__body tr").first().waitFor();
      },
      close: closeDialog,
      parts: dialog(
        headers(".el-dialog"),
        {
          name: "config name",
          css: ".el-dialog .el-table__body tr td:first-child .cell",
          first: 8,
          oneLine: true,
          whole: true,
        },
        firstRow(".el-dialog"),
      ),
    },
    {
      name: "add-partitions",
      open: () => page.locator('[data-test="open-add-partitions"]').click(),
      close: closeDialog,
      parts: dialog(),
    },
    {
      name: "create-topic",
      open: () => page.locator('[data-test="open-create-topic"]').click(),
      close: closeDialog,
      parts: dialog(),
    },
    {
      name: "messages",
      open: async () => {
        await openTab(page, "messages");
        const view = page.locator(".messages-page");
        await choose(page, view.locator('[data-test="query-topic"]'), orders, { type: true });
        // With a condition, folded into its one line.
        await view.locator('[data-test="add-condition"]').click();
        // Element Plus hands a text field's attributes to its input.
        await view.locator('input[data-test="condition-text"]').last().fill("o");
        await view.locator('[data-test="conditions-fold"]').click();
        await view.locator('[data-test="query"]').click();
        await view
          .locator(".messages-table .el-table-v2__main .el-table-v2__row")
          .first()
          .waitFor();
      },
      parts: [
        ...FRAME,
        { name: "produce", css: '[data-test="open-produce"]', whole: true },
        { name: "form label", css: ".messages-label", oneLine: true, whole: true },
        { name: "topic", css: '[data-test="query-topic"]' },
        {
          name: "read choice",
          css: '[data-test="query-partition"], [data-test="query-position"]',
          whole: true,
        },
        { name: "form number", css: ".messages-form .el-input-number" },
        { name: "query button", css: '[data-test="query"]', whole: true },
        {
          name: "search control",
          css: ".search-panel .el-select, .search-panel .el-input:not(.el-input-number *), .search-panel .el-input-number, .search-panel .el-date-editor",
        },
        { name: "search button", css: ".search-panel .el-button", whole: true },
        {
          name: "column header",
          css: ".messages-result .el-table-v2__header-cell",
          oneLine: true,
          whole: true,
        },
        {
          name: "first row cell",
          css: ".messages-result .el-table-v2__main .el-table-v2__row:first-child .el-table-v2__row-cell",
        },
      ],
      check: async () => {
        // When the form wraps, the run button stays on the line of the cap it runs with.
        const [limit, button, result] = await Promise.all(
          ['[data-test="search-max"]', '[data-test="query"]', ".messages-result"].map((css) =>
            page.locator(css).boundingBox(),
          ),
        );
        const middle = button.y + button.height / 2;
        const problems =
          middle < limit.y || middle > limit.y + limit.height
            ? ["the run button wraps onto a line of its own"]
            : [];
        // Room for the header and at least 8 rows, conditions and all.
        const rowHeight = await page
          .locator(".messages-table .el-table-v2__main .el-table-v2__row")
          .first()
          .evaluate((row) => row.getBoundingClientRect().height);
        const rowsInView = Math.floor(result.height / rowHeight) - 1;
        if (rowsInView < 8) problems.push(`the table shows only ${rowsInView} rows`);
        return problems;
      },
    },
    {
      name: "message-detail",
      open: async () => {
        await page.locator('[data-test="row-value"]').first().click();
        await page.locator(".el-dialog:visible").waitFor();
      },
      close: closeDialog,
      parts: dialog(),
    },
    {
      name: "produce",
      open: () => page.locator('[data-test="open-produce"]').click(),
      close: closeDialog,
      parts: dialog(),
    },
    {
      name: "consumers",
      open: async () => {
        await openTab(page, "consumers");
        await pickGroup(live);
        await page.locator('[data-test="group-offsets"] .el-table-v2__row').first().waitFor();
      },
      parts: [
        ...FRAME,
        { name: "search", css: ".consumers-search" },
        { name: "group", css: ".consumers-item", first: 3 },
        { name: "group title", css: ".consumers-detail-title" },
        { name: "chip", css: ".consumers-chip", whole: true },
        { name: "group action", css: ".consumers-detail-head .el-button", whole: true },
        headers(".consumers-detail"),
        firstRow(".consumers-detail"),
      ],
    },
    {
      name: "reset-offsets",
      open: async () => {
        await pickGroup(`${prefix}-lagging`);
        await page.locator('[data-test="open-reset"]').click();
        const open = page.locator(".el-dialog:visible");
        await chooseNth(page, open.locator('[data-test="reset-strategy"]'), 3);
        const target = open.locator(`[data-test^="reset-target-"] input`).first();
        await target.fill("1");
        await target.blur();
        await open.locator('[data-test="reset-preview-send"]').click();
        await open.locator('[data-test="reset-preview"] .el-table').waitFor();
      },
      close: closeDialog,
      parts: dialog(headers(".el-dialog"), firstRow(".el-dialog"), {
        name: "target offset",
        css: '.el-dialog [data-test^="reset-target-"]',
      }),
    },
    {
      name: "delete-offsets",
      open: () => page.locator('[data-test="open-delete-offsets"]').click(),
      close: closeDialog,
      parts: dialog(),
    },
    {
      name: "settings",
      open: () => page.locator('[data-test="open-settings"]').click(),
      close: closeDialog,
      parts: dialog(
        { name: "language", css: ".el-dialog .el-radio-button", whole: true },
        { name: "storage button", css: '.el-dialog button[data-test^="storage-"]', whole: true },
        { name: "storage folder", css: '.el-dialog [data-test="storage-path"]' },
      ),
    },
    {
      name: "profile",
      open: async () => {
        await page.locator('[data-test="add-cluster"]').click();
        const open = page.locator(".el-dialog:visible");
        // The last protocol shows every field: login and both stores.
        await chooseNth(page, open.locator('[data-test="security-protocol"]'), 3);
        await open.locator(".el-form-item").nth(9).waitFor();
      },
      close: closeDialog,
      parts: dialog(),
    },
    {
      name: "side-bar-collapsed",
      open: () => page.locator('[data-test="sidebar-toggle"]').click(),
      close: () => page.locator('[data-test="sidebar-toggle"]').click(),
      parts: [
        ...FRAME.filter((part) => part.css !== ".conn-item"),
        { name: "connection dot", css: ".conn-item", first: 2 },
      ],
    },
  ];

  const problems = [];
  try {
    for (const lang of ["zh", "en"]) {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.evaluate((l) => localStorage.setItem("ravlin.lang.v1", l), lang);
        await page.reload();
        await openProfile();
        for (const screen of screens) {
          const where = `${lang} ${width}x${height} ${screen.name}`;
          try {
            await screen.open();
            await settle(page);
            const found = [
              ...(await layoutProblems(page, screen.parts)),
              ...((await screen.check?.()) ?? []),
            ];
            problems.push(...found.map((p) => `${where}: ${p}`));
            await page.screenshot({
              path: path.join(dir, `${lang}-${width}x${height}-${screen.name}.png`),
            });
            await screen.close?.(page);
          } catch (error) {
            problems.push(`${where}: ${error.message.split("\n")[0]}`);
            await page
              .screenshot({
                path: path.join(dir, `failed-${lang}-${width}x${height}-${screen.name}.png`),
              })
              .catch(() => {});
            await page.keyboard.press("Escape").catch(() => {});
          }
        }
      }
    }
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
    await page.reload();
    await openProfile();
  }
  assert.deepEqual(problems, [], `${problems.length} layout problems:\n${problems.join("\n")}`);
}
