import assert from "node:assert/strict";
import { openTab, toast } from "../lib/ui.mjs";

const OFFLINE = "The backend service is not ready yet. Wait a moment, or restart Ravlin.";

/**
 * Failures as the user meets them: a cluster nobody listens on (the backend's reason after the
 * action's text, buttons usable again) and a backend that is not connected (a warning, nothing sent).
 */
export async function failureFlow({ page, context, unreachable, origin, shot }) {
  await page.locator(".conn-item").filter({ hasText: unreachable.name }).click();
  await page.locator(".workspace-tabs").waitFor();

  await openTab(page, "topics");
  await openTab(page, "overview");
  const alert = page.locator(".overview-page .el-alert");
  await alert.waitFor({ timeout: 20_000 });
  assert.match(await alert.innerText(), /^Failed to load cluster metrics: \S/);
  assert.equal(await page.locator('.overview-page [data-test="cluster-id"]').count(), 0);
  const refresh = page.locator(".overview-page").getByRole("button", { name: "Refresh" });
  await refresh.click();
  await alert.waitFor();
  assert.equal(await refresh.isDisabled(), false, "Refresh is usable again after a failure");
  await shot("overview-unreachable");

  await openTab(page, "topics");
  const topicsAlert = page.locator(".topics-page .el-alert");
  await topicsAlert.waitFor({ timeout: 20_000 });
  assert.doesNotMatch(await topicsAlert.innerText(), /^Failed/, "the list error has no prefix");
  assert.equal(await page.locator(".topics-list").count(), 0);

  await openTab(page, "messages");
  const messagesAlert = page.locator('.messages-page [data-test="load-failed"]');
  await messagesAlert.waitFor({ timeout: 20_000 });
  assert.match(await messagesAlert.innerText(), /^Failed to query records: \S/);

  await openTab(page, "consumers");
  await page.locator(".consumers-page .el-alert").waitFor({ timeout: 20_000 });
  assert.equal(
    await page.locator(".consumers-page").getByRole("button", { name: "Refresh" }).isDisabled(),
    false,
  );

  // A page whose backend is not connected warns before every call and sends nothing.
  const offline = await context.newPage();
  const sent = [];
  offline.on(
    "request",
    (r) => r.url().includes("/api/") && !r.url().endsWith("/api/health") && sent.push(r.url()),
  );
  await offline.goto(`${origin}/#backend=${encodeURIComponent("http://127.0.0.1:9")}&token=none`);
  await offline.locator(".conn-item").first().click();
  assert.equal(await toast(offline, "warning"), OFFLINE);
  await offline.locator(".overview-page .el-skeleton").waitFor();
  await openTab(offline, "topics");
  assert.equal(await toast(offline, "warning"), OFFLINE);
  await offline.getByText("No topics in this cluster").waitFor();
  await openTab(offline, "messages");
  assert.equal(await toast(offline, "warning"), OFFLINE);
  await openTab(offline, "consumers");
  assert.equal(await toast(offline, "warning"), OFFLINE);
  await offline.getByText("No consumer groups").waitFor();
  assert.deepEqual(sent, [], "nothing is sent while the backend is not connected");
  await offline.close();
}
