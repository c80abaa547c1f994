import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { clearToasts, eventually, listItem, openTab, readClipboard } from "../lib/ui.mjs";

// The backend's answer for a cluster it cannot reach, put in place of the real answer once.
function failOnce(page, pattern, body) {
  let failed = false;
  return page.route(pattern, async (route) => {
    if (failed) return route.continue();
    failed = true;
    const response = await route.fetch();
    await route.fulfill({ response, status: body.status, body: JSON.stringify(body.answer) });
  });
}

const unreachable = (broker) => ({
  status: 502,
  answer: {
    error: `Cannot reach the cluster at ${broker}: Connection refused. Are the brokers reachable?`,
    code: "cluster_unreachable",
    broker,
  },
});

async function copyOf(page, locator) {
  await locator.click({ clickCount: 3 });
  await page.keyboard.press("Control+C");
  return (await readClipboard(page)).trim();
}

async function shotsAtBothSizes(page, shot, name) {
  for (const [width, height] of [
    [1280, 820],
    [960, 640],
  ]) {
    await page.setViewportSize({ width, height });
    await shot(`${name}-${width}x${height}`);
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

/**
 * Failures stay readable: a failed load says why, in the user's language, with the backend's
 * own sentence as the detail, its text can be copied, and "Try again" loads the view; a failed
 * action's toast stays until it is closed.
 */
export async function errorsFlow({ page, profile, prefix, openProfile, shot }) {
  const broker = profile.bootstrapServers;
  const view = page.locator(".messages-page");
  const failed = view.locator('[data-test="load-failed"]');

  for (const [lang, sentence] of [
    [
      "en",
      `Cannot reach the cluster at ${broker}. Are the brokers running, and is the address right?`,
    ],
    ["zh", `无法连接到 ${broker} 的集群。Broker 是否在运行，地址是否正确？`],
  ]) {
    await page.evaluate((l) => localStorage.setItem("ravlin.lang.v1", l), lang);
    await page.reload();
    await openProfile();
    await failOnce(page, "**/api/topics/list", unreachable(broker));
    await openTab(page, "messages");
    await failed.waitFor({ timeout: 15_000 });
    const text = (await failed.locator('[data-test="load-failed-text"]').innerText()).trim();
    assert.ok(text.endsWith(sentence), `${lang}: ${text}`);
    await failed.locator("summary").click();
    assert.match(
      await failed.locator('[data-test="load-failed-detail"]').innerText(),
      /Connection refused/,
    );
    assert.equal(await copyOf(page, failed.locator('[data-test="load-failed-text"]')), text);
    await shotsAtBothSizes(page, shot, `error-${lang}`);

    await failed.locator('[data-test="load-failed-retry"]').click();
    await failed.waitFor({ state: "hidden", timeout: 15_000 });
    await page.unrouteAll();
  }

  // A failed action: the toast outlives the usual few seconds, can be copied, and is closed.
  await failOnce(page, "**/api/topics/describe", {
    status: 404,
    answer: { error: "Topic does not exist.", code: "topic_not_found", topic: `${prefix}-orders` },
  });
  await openTab(page, "topics");
  await (await listItem(page.locator(".topics-page"), "topics", `${prefix}-orders`)).click();
  const toast = page.locator(".el-message--error");
  await toast.waitFor({ timeout: 15_000 });
  await sleep(4000);
  assert.equal(await toast.isVisible(), true, "the error toast is still there");
  const toastText = toast.locator(".el-message__content");
  assert.match(await toastText.innerText(), new RegExp(`主题“${prefix}-orders”不存在。$`));
  assert.equal(await copyOf(page, toastText), (await toastText.innerText()).trim());
  await toast.locator(".el-message__closeBtn").click();
  await eventually(async () => assert.equal(await toast.count(), 0));
  await page.unrouteAll();
  await clearToasts(page);

  await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
  await page.reload();
  await openProfile();
}
