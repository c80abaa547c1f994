// The Windows program in browser mode, under wine, seen from Chromium on Linux.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { rmSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  checklist,
  launchChromium,
  outputFolder,
  portFree,
  stopAll,
  stopProcess,
  waitForPagePort,
} from "../lib/harness.mjs";
import { createFixture } from "../lib/kafka_fixture.mjs";
import { choose as chooseIn } from "../lib/ui.mjs";

const windowsDir = process.env.RAVLIN_WINDOWS_DIR;
const SASL = process.env.RAVLIN_KAFKA_SASL_PLAINTEXT;
const PLAIN = process.env.RAVLIN_KAFKA_PLAINTEXT;
const SASL_USER = process.env.RAVLIN_KAFKA_USER || "alice";
const SASL_PASSWORD = process.env.RAVLIN_KAFKA_PASSWORD || "alice-secret";
const TIMEOUT = 30_000;
const PREFIX = `win-${Date.now().toString(36)}`;

/**
 * Starts ravlin.exe --serve and resolves with the address it prints and the process. Other
 * suites serve on port 1420 too, and a port they just closed may refuse a bind for a while:
 * then it waits and tries again.
 */
async function startRavlin() {
  for (let attempt = 0; attempt < 600; attempt++) {
    await waitForPagePort();
    const child = spawn("wine", [path.join(windowsDir, "ravlin.exe"), "--serve"], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    for (let i = 0; i < 240; i++) {
      const address = out.match(/http:\/\/127\.0\.0\.1:1420\/#\S+/);
      if (address) return { child, address: address[0], output: () => out };
      if (child.exitCode !== null) break;
      await sleep(250);
    }
    child.kill("SIGKILL");
    if (!out.includes("cannot listen on 127.0.0.1:1420"))
      throw new Error(`ravlin.exe printed no address:\n${out}`);
    if (attempt === 0) console.log("port 1420 refused the bind; trying again");
    await sleep(1000);
  }
  throw new Error("port 1420 stayed busy");
}

const stopRavlin = (ravlin) => stopProcess(ravlin.child);

const { step, failures } = checklist();
let ravlin, chromium;
try {
  // A config folder of this run's own in the prefix's roaming data.
  rmSync(
    path.join(
      process.env.WINEPREFIX,
      "drive_c/users",
      process.env.USER || "root",
      "AppData/Roaming/ravlin",
    ),
    {
      recursive: true,
      force: true,
    },
  );
  await createFixture(PLAIN, PREFIX);
  ravlin = await startRavlin();
  chromium = await launchChromium();
  const context = await chromium.browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  const dialog = page.locator(".profile-dialog");
  const field = (name) => dialog.locator(`input[name="${name}"]`);
  const item = (name) =>
    page.locator(".conn-item", { has: page.locator(".conn-name", { hasText: name }) });
  const choose = async (selectTest, option) => {
    await dialog.locator(`[data-test=${selectTest}]`).click();
    await page.getByRole("option", { name: option, exact: true }).click();
  };
  let firstBackend;

  await step(
    "the page comes from ravlin.exe with the backend it started, without window controls",
    async () => {
      assert.match(ravlin.address, /#backend=.*&token=[0-9a-f]{64}&shell=[0-9a-f]{64}$/);
      await page.goto(ravlin.address);
      await page.locator("[data-test=empty-create]").first().waitFor();
      assert.equal(await page.locator(".window-controls").count(), 0);
      const status = await page.evaluate(
        async (token) => {
          const r = await fetch("/shell/invoke", {
            method: "POST",
            headers: { Authorization: `Bearer ${token}` },
            body: JSON.stringify({ cmd: "backend_status", args: {} }),
          });
          return r.json();
        },
        new URL(ravlin.address).hash.match(/shell=([0-9a-f]+)/)[1],
      );
      assert.equal(status.ok.message, "connected");
      firstBackend = status.ok.base_url;
    },
  );

  await step(
    "a SASL profile is saved with its password in the Credential Manager, not in local storage",
    async () => {
      await page.locator("[data-test=empty-create]").first().click();
      await dialog.waitFor();
      await field("name").fill("wine sasl");
      await field("bootstrapServers").fill(SASL);
      await choose("security-protocol", "SASL_PLAINTEXT");
      await choose("sasl-mechanism", "SCRAM-SHA-256");
      await field("saslUsername").fill(SASL_USER);
      await field("saslPassword").fill(SASL_PASSWORD);
      await dialog.locator("[data-test=profile-save]").click();
      await dialog.waitFor({ state: "hidden" });
      const stored = await page.evaluate(() => JSON.stringify(localStorage));
      assert.ok(!stored.includes(SASL_PASSWORD), "no password in local storage");
      assert.ok(stored.includes("wine sasl"));
    },
  );

  await step(
    "after a restart of ravlin.exe the password comes back from the Credential Manager",
    async () => {
      await stopRavlin(ravlin);
      ravlin = await startRavlin();
      await page.goto("about:blank");
      await page.goto(ravlin.address);
      await item("wine sasl").waitFor();
      await item("wine sasl").hover();
      await item("wine sasl").locator("[data-test=edit-cluster]").click();
      await dialog.waitFor();
      for (let i = 0; (await field("saslPassword").inputValue()) !== SASL_PASSWORD; i++) {
        if (i > 100) assert.equal(await field("saslPassword").inputValue(), SASL_PASSWORD);
        await sleep(100);
      }
      await dialog.locator("[data-test=profile-cancel]").click();
    },
  );

  await step("the first backend ended with the killed ravlin.exe (its job kills it)", async () => {
    const port = Number(new URL(firstBackend).port);
    for (let i = 0; !(await portFree(port)); i++) {
      assert.ok(i < 50, `the first backend still listens on ${port}`);
      await sleep(100);
    }
  });

  await step("the overview and a message query answer through the Windows backend", async () => {
    await item("wine sasl").click();
    await page.locator(".overview-stat").first().waitFor();
    const clusterId = await page.locator('.overview-page [data-test="cluster-id"] b').innerText();
    assert.match(clusterId.trim(), /^[\w-]{10,}$/, "the overview names the cluster");
    await page.locator('.tab-btn[data-tab="messages"]').click();
    const view = page.locator(".messages-page");
    await chooseIn(page, view.locator('[data-test="query-topic"]'), `${PREFIX}-orders`, {
      type: true,
    });
    const answer = page.waitForResponse((r) => r.url().endsWith("/api/messages/search"));
    await view.locator('[data-test="query"]').click();
    assert.equal((await answer).status(), 200);
    await view.locator(".messages-table .el-table-v2__main .el-table-v2__row").first().waitFor();
  });

  await step(
    "screenshots at the default and the minimum size, in Chinese and in English",
    async () => {
      const shots = outputFolder("windows-browser");
      for (const lang of ["zh", "en"]) {
        if (lang === "en") {
          await page.locator("[data-test=open-settings]").click();
          const settings = page.locator(".settings-dialog");
          await settings.locator(".el-radio-button", { hasText: "English" }).click();
          await page.keyboard.press("Escape");
          await settings.waitFor({ state: "hidden" });
        }
        for (const [width, height] of [
          [1280, 820],
          [960, 640],
        ]) {
          await page.setViewportSize({ width, height });
          await sleep(300);
          await page.screenshot({
            path: path.join(shots, `messages-${lang}-${width}x${height}.png`),
          });
        }
      }
      await page.setViewportSize({ width: 1280, height: 820 });
    },
  );

  await step(
    "a storage folder that cannot be used: the settings say why in the page's language",
    async () => {
      const shots = outputFolder("windows-browser");
      const missing = "C:\\ravlin-no-such-folder";
      const worded = {
        en: `Cannot open the folder ${missing}: `,
        zh: `无法打开文件夹 ${missing}：`,
      };
      const settings = page.locator(".settings-dialog");
      for (const [lang, language] of [
        ["zh", "中文"],
        ["en", "English"],
      ]) {
        for (const [width, height] of [
          [1280, 820],
          [960, 640],
        ]) {
          await page.setViewportSize({ width, height });
          await page.locator("[data-test=open-settings]").click();
          await settings.locator(".el-radio-button", { hasText: language }).click();
          // In a browser the folder is typed into a dialog that checks it as the user types.
          await settings.locator("[data-test=storage-customize]").click();
          const folder = page.locator("[data-test=folder-dialog]");
          await folder.locator("input[data-test=folder-path]").fill(missing);
          const refusal = folder.locator('[data-test=folder-status][data-state="refused"]');
          await refusal.waitFor();
          const text = (await refusal.innerText()).trim();
          assert.ok(text.startsWith(worded[lang]), text);
          assert.equal(
            await folder.locator("[data-test=folder-use]").isDisabled(),
            true,
            "a refused folder cannot be chosen",
          );
          await page.screenshot({
            path: path.join(shots, `storage-failure-${lang}-${width}x${height}.png`),
          });
          await page.keyboard.press("Escape");
          await folder.waitFor({ state: "hidden" });
          if (await settings.isVisible()) await page.keyboard.press("Escape");
          await settings.waitFor({ state: "hidden" });
        }
      }
      await page.setViewportSize({ width: 1280, height: 820 });
    },
  );

  await step("the profile's secrets are removed with the profile", async () => {
    const shellToken = new URL(ravlin.address).hash.match(/shell=([0-9a-f]+)/)[1];
    const secret = (id) =>
      page.evaluate(
        async ([token, profileId]) => {
          const r = await fetch("/shell/invoke", {
            method: "POST",
            headers: { Authorization: `Bearer ${token}` },
            body: JSON.stringify({ cmd: "secret_get", args: { profileId, field: "saslPassword" } }),
          });
          return r.json();
        },
        [shellToken, id],
      );
    const profiles = await page.evaluate(() =>
      JSON.parse(localStorage.getItem("ravlin.clusters.v1") ?? "[]"),
    );
    const id = profiles.find((p) => p.name === "wine sasl").id;
    assert.deepEqual(await secret(id), { ok: SASL_PASSWORD });
    await item("wine sasl").hover();
    await item("wine sasl").locator("[data-test=delete-cluster]").click();
    await page.locator(".el-message-box__btns .el-button--primary").click();
    await item("wine sasl").waitFor({ state: "detached" });
    for (let i = 0; (await secret(id)).ok !== null; i++) {
      assert.ok(i < 50, "the password is still in the Credential Manager");
      await sleep(100);
    }
  });
} catch (error) {
  failures.push(String(error?.stack ?? error));
  console.log(`  FAIL ${error?.stack ?? error}`);
} finally {
  await stopAll();
  if (ravlin) await stopRavlin(ravlin);
}
if (failures.length) {
  console.log(`windows-browser: ${failures.length} failed`);
  process.exit(1);
}
console.log("windows-browser: all passed");
process.exit(0);
