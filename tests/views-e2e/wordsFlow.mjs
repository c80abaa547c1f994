import assert from "node:assert/strict";
import { choose, confirmBox, eventually, exactly, listItem, openTab } from "../lib/ui.mjs";

const SIZES = [
  [1280, 820],
  [960, 640],
];

/** Words the page's own texts avoid on every screen, per language (ui/i18n/GLOSSARY.md). */
const AVOIDED = {
  en: [/\bmessages?\b/i, /\b(new|edit) cluster\b/i, /\bcluster name\b/i],
  zh: [/\bTopic\b/i, /\bOffset\b/i, /位点/, /消费组/, /\bLag\b/i, /\bmessages?\b/i, /新建集群/],
};

/** Words each screen shows, per language: the glossary's choice is on screen. */
const EXPECTED = {
  overview: {
    en: ["Topics", "Total Records", "Consumer Groups"],
    zh: ["主题数", "消息总数", "消费者组数"],
  },
  topics: { en: ["Earliest Offset", "Records"], zh: ["最早偏移量", "消息数"] },
  messages: { en: ["Run", "At most", "Offset"], zh: ["运行", "最多", "偏移量"] },
  consumers: { en: ["Committed Offset", "Lag"], zh: ["已提交偏移量", "积压"] },
  settings: { en: ["Theme"], zh: ["外观"] },
};

// The page's own words: headings, labels, buttons, tabs, table headers, empty states and
// placeholders, as drawn (hidden elements left out).
function pageWords(page) {
  return page.evaluate(() => {
    const css = [
      "h1",
      "h2",
      "h3",
      "button",
      "label",
      "th",
      ".tab-btn",
      ".el-empty__description",
      ".overview-stat-label",
      ".conn-label",
      ".el-dialog__title",
      ".el-descriptions__label",
      ".messages-detail-title",
      ".el-table-v2__header-cell",
    ].join(",");
    const shown = [...document.querySelectorAll(css)].filter((e) => e.getClientRects().length);
    const holders = [...document.querySelectorAll("[placeholder]")]
      .filter((e) => e.getClientRects().length)
      .map((e) => e.getAttribute("placeholder"));
    return [...shown.map((e) => e.innerText.trim()), ...holders].filter(Boolean);
  });
}

// Elements whose text the style sheet upper-cases: headings keep the letters as written.
function shouted(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((e) => getComputedStyle(e).textTransform === "uppercase" && e.innerText?.trim())
      .map((e) => `${e.className}: ${e.innerText.trim().slice(0, 40)}`),
  );
}

// Kafka's own names (config keys such as max.message.bytes) are not the page's words.
const kafkaName = /^[a-z][a-z0-9]*(\.[a-z0-9]+)+$/;

async function checkWords(page, lang, screen) {
  const words = (await pageWords(page)).filter((w) => !kafkaName.test(w));
  for (const avoid of AVOIDED[lang]) {
    const offending = words.filter((w) => avoid.test(w));
    assert.deepEqual(offending, [], `${screen} (${lang}) avoids ${avoid}`);
  }
  const all = words.join("\n");
  for (const expected of EXPECTED[screen][lang])
    assert.ok(all.includes(expected), `${screen} (${lang}) says "${expected}":\n${all}`);
  assert.deepEqual(await shouted(page), [], `${screen} (${lang}) upper-cases nothing`);
}

const isRed = (colour) => {
  const [r, g, b] = colour.match(/\d+/g).map(Number);
  return r > 180 && g < 100 && b < 100;
};
const background = (locator) => locator.evaluate((e) => getComputedStyle(e).backgroundColor);

/** The confirming button of every destructive confirmation is red, by its computed colour. */
async function checkDangerButtons(page, prefix) {
  const orders = `${prefix}-orders`;
  const lagging = `${prefix}-lagging`;
  await openTab(page, "topics");
  const topics = page.locator(".topics-page");
  await (await listItem(topics, "topics", orders)).click();
  await topics.locator('[data-test="empty-topic"]').click();
  const emptied = page.locator(".el-message-box:visible .el-message-box__btns button").last();
  await emptied.waitFor();
  assert.ok(isRed(await background(emptied)), `empty topic: ${await background(emptied)}`);
  await confirmBox(page, false);
  await topics.locator('[data-test="delete-topic"]').click();
  const prompt = page.locator(".el-message-box:visible");
  const deleting = prompt.locator(".el-message-box__btns button").last();
  await deleting.waitFor();
  assert.ok(isRed(await background(deleting)), `delete topic: ${await background(deleting)}`);
  await prompt.locator(".el-message-box__btns button").first().click();
  await prompt.waitFor({ state: "hidden" });

  await openTab(page, "messages");
  const messages = page.locator(".messages-page");
  await choose(page, messages.locator('[data-test="query-topic"]'), orders, { type: true });
  await messages.locator('[data-test="query"]').click();
  const row = messages.locator(".messages-table .el-table-v2__main .el-table-v2__row").first();
  await row.locator('[data-test="row-delete"]').click();
  const recordsBox = page.locator(".el-message-box:visible .el-message-box__btns button").last();
  await recordsBox.waitFor();
  assert.ok(isRed(await background(recordsBox)), "delete records");
  await confirmBox(page, false);

  await openTab(page, "consumers");
  const groups = page.locator(".consumers-page");
  await (await listItem(groups, "consumers", lagging)).click();
  await groups.locator('[data-test="delete-group"]').click();
  const groupBox = page.locator(".el-message-box:visible .el-message-box__btns button").last();
  await groupBox.waitFor();
  assert.ok(isRed(await background(groupBox)), "delete group");
  await confirmBox(page, false);
  for (const [opener, confirm] of [
    ["open-delete-offsets", "delete-offsets-send"],
    ["open-reset", "reset-send"],
  ]) {
    await groups.locator(`[data-test="${opener}"]`).click();
    const dialog = page.locator(".el-dialog:visible");
    const button = dialog.locator(`[data-test="${confirm}"]`);
    await button.waitFor();
    assert.ok(isRed(await background(button)), `${opener}: ${await background(button)}`);
    await dialog.locator(".el-dialog__headerbtn").click();
    await dialog.waitFor({ state: "hidden" });
  }
}

/**
 * The glossary's words on every screen in both languages and both themes, nothing upper-cased,
 * red confirmations, the dark theme's primary buttons, and pictures at both window sizes.
 */
export async function wordsFlow({ page, prefix, openProfile, shot }) {
  const orders = `${prefix}-orders`;
  const lagging = `${prefix}-lagging`;
  const before = page.viewportSize();
  const shotSizes = async (name) => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(`${name}-${width}x${height}`);
    }
    await page.setViewportSize(before);
  };
  try {
    for (const theme of ["light", "dark"]) {
      for (const lang of ["en", "zh"]) {
        await page.evaluate(
          ([l, th]) => {
            localStorage.setItem("ravlin.lang.v1", l);
            localStorage.setItem("ravlin.theme.v1", th);
          },
          [lang, theme],
        );
        await page.reload();
        await openProfile();
        const tag = `${lang}-${theme}`;

        await openTab(page, "overview");
        await page.locator(".overview-panel .el-table").nth(1).waitFor({ timeout: 120_000 });
        await checkWords(page, lang, "overview");
        await shotSizes(`words-overview-${tag}`);

        await openTab(page, "topics");
        const topics = page.locator(".topics-page");
        await (await listItem(topics, "topics", orders)).click();
        await topics.locator('[data-test="partition-table"] .el-table-v2__row').first().waitFor();
        await checkWords(page, lang, "topics");
        await shotSizes(`words-topics-${tag}`);

        await openTab(page, "messages");
        const messages = page.locator(".messages-page");
        if (theme === "dark") {
          // Enabled primary buttons are the light ones; a disabled one is dimmer still.
          const query = messages.locator('[data-test="query"]');
          const image = await query.evaluate((e) => getComputedStyle(e).backgroundImage);
          assert.match(image, /rgb\(250, 250, 250\)/, "the dark theme's primary button is light");
        }
        await choose(page, messages.locator('[data-test="query-topic"]'), orders, { type: true });
        await messages.locator('[data-test="query"]').click();
        const row = messages.locator(".messages-table .el-table-v2__main .el-table-v2__row");
        await row.first().waitFor();
        await checkWords(page, lang, "messages");
        await shotSizes(`words-messages-${tag}`);
        await row.first().locator('[data-test="row-value"]').click();
        const detail = page.locator(".el-dialog:visible");
        await detail.waitFor();
        // The detail fits a window 640 pixels high: its close button and last block in view.
        await page.setViewportSize({ width: 960, height: 640 });
        await eventually(async () => {
          const box = await detail.evaluate((d) => {
            const { top, bottom } = d.getBoundingClientRect();
            return { top, bottom, height: window.innerHeight };
          });
          assert.ok(
            box.top >= 0 && box.bottom <= box.height,
            `the record detail fits 960×640: ${JSON.stringify(box)}`,
          );
        });
        await shot(`words-detail-${tag}-960x640`);
        await page.setViewportSize(before);
        await detail.locator(".el-dialog__headerbtn").click();
        await detail.waitFor({ state: "hidden" });
        await messages.locator('[data-test="open-produce"]').click();
        const produce = page.locator(".el-dialog:visible");
        const partition = produce.locator('[data-test="produce-partition"] input');
        await partition.waitFor();
        // The placeholder is whole: its text fits the field.
        const cut = await partition.evaluate((input) => {
          const probe = document.createElement("span");
          const style = getComputedStyle(input);
          probe.style.font = style.font;
          probe.style.position = "absolute";
          probe.style.whiteSpace = "pre";
          probe.textContent = input.placeholder;
          document.body.append(probe);
          const needed = probe.getBoundingClientRect().width;
          probe.remove();
          return needed > input.clientWidth;
        });
        assert.equal(cut, false, "the partition placeholder is not cut");
        await shotSizes(`words-produce-${tag}`);
        await produce.locator(".el-dialog__headerbtn").click();
        await produce.waitFor({ state: "hidden" });

        await openTab(page, "consumers");
        const groups = page.locator(".consumers-page");
        await (await listItem(groups, "consumers", lagging)).click();
        await groups.locator('[data-test="group-offsets"] .el-table-v2__row').first().waitFor();
        await checkWords(page, lang, "consumers");
        await shotSizes(`words-consumers-${tag}`);

        await page.locator("[data-test=open-settings]").click();
        const settings = page.locator(".settings-dialog");
        await settings.waitFor();
        await checkWords(page, lang, "settings");
        await shotSizes(`words-settings-${tag}`);
        await page.keyboard.press("Escape");
        await settings.waitFor({ state: "hidden" });

        // The collapsed side bar tells connections apart by initials, with the name on hover.
        await page.locator('[data-test="sidebar-toggle"]').click();
        const badge = page.locator('[data-test="conn-badge"]').first();
        await badge.waitFor();
        assert.match((await badge.innerText()).trim(), /^\S{1,2}$/);
        await shotSizes(`words-collapsed-${tag}`);
        await page.locator('[data-test="sidebar-toggle"]').click();
        await badge.waitFor({ state: "hidden" });

        if (lang === "en") await checkDangerButtons(page, prefix);
      }
    }
  } finally {
    await page.setViewportSize(before);
    await page.evaluate(() => {
      localStorage.setItem("ravlin.lang.v1", "en");
      localStorage.setItem("ravlin.theme.v1", "light");
    });
    await page.reload();
    await openProfile();
  }
}
