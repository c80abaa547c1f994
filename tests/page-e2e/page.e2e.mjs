// The page in an ordinary browser against the real backend and broker: profiles created,
// tested, edited and deleted; the language switched and kept across a reload.
import assert from "node:assert/strict";
import path from "node:path";
import {
  checklist,
  launchChromium,
  need,
  outputFolder,
  servePage,
  startBackend,
  stopAll,
} from "../lib/harness.mjs";

const PLAINTEXT = need("RAVLIN_KAFKA_PLAINTEXT");
const SASL = need("RAVLIN_KAFKA_SASL_PLAINTEXT");
const SASL_USER = process.env.RAVLIN_KAFKA_USER || "alice";
const SASL_PASSWORD = process.env.RAVLIN_KAFKA_PASSWORD || "alice-secret";
const CLUSTERS_KEY = "ravlin.clusters.v1";
const TIMEOUT = 20_000;

const outputDir = outputFolder("page-e2e");

async function until(what, probe, timeout = TIMEOUT) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

const visible = (locator) => locator.first().waitFor({ state: "visible", timeout: TIMEOUT });
const storedProfiles = (page) =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "[]"), CLUSTERS_KEY);

function ui(page) {
  const dialog = page.locator(".profile-dialog");
  const item = (name) =>
    page.locator(".conn-item", { has: page.locator(".conn-name", { hasText: name }) });
  return {
    dialog,
    item,
    field: (name) => dialog.locator(`input[name="${name}"]`),
    formItems: () => dialog.locator(".el-form-item").count(),
    alert: () => dialog.locator("[data-test=test-alert]"),
    toast: (text) => page.locator(".el-message", { hasText: text }),
    async choose(selectTest, option) {
      await dialog.locator(`[data-test=${selectTest}]`).click();
      await page.getByRole("option", { name: option, exact: true }).click();
    },
    async itemAction(name, action) {
      await item(name).hover();
      await item(name).locator(`[data-test=${action}-cluster]`).click();
    },
    async setLanguage(label) {
      await page.locator("[data-test=open-settings]").click();
      const settings = page.locator(".settings-dialog");
      await visible(settings);
      await settings.locator(".el-radio-button", { hasText: label }).click();
      return settings;
    },
  };
}

const { step, failures } = checklist();

try {
  const backend = await startBackend({ log: path.join(outputDir, "backend.log") });
  const site = await servePage();
  const chromium = await launchChromium();
  const url = `${site.origin}/#backend=${encodeURIComponent(backend.baseUrl)}&token=${backend.token}`;
  const context = await chromium.browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") console.log(`       console: ${message.text()}`);
  });
  const $ = ui(page);

  await step(
    "a first start: Chinese, no selection, empty workspace, no window controls",
    async () => {
      await page.goto(url);
      await visible(page.locator("[data-test=empty-create]"));
      assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
      assert.equal(await page.getAttribute("html", "data-theme"), "light");
      assert.equal(await page.evaluate(() => localStorage.getItem("ravlin.theme.v1")), "light");
      assert.match(await page.locator(".workspace").innerText(), /选择左侧连接开始调试/);
      assert.match(await page.locator(".conn-sidebar").innerText(), /暂无连接，点击 \+ 新建/);
      assert.equal(await page.locator(".window-controls").count(), 0);
    },
  );

  await step(
    "the language switches at once, the settings dialog included, and storage buttons do nothing",
    async () => {
      const settings = await $.setLanguage("English");
      await visible(settings.locator(".el-dialog__title", { hasText: "Settings" }));
      assert.equal(await page.getAttribute("html", "lang"), "en");
      assert.match(await settings.innerText(), /Choose the interface language/);
      const storage = settings.locator("input[data-test=storage-path]");
      assert.equal(await storage.inputValue(), "--");
      await settings.locator("[data-test=storage-customize]").click();
      await settings.locator("[data-test=storage-open]").click();
      assert.equal(await storage.inputValue(), "--");
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "hidden" });
      assert.match(await page.locator(".workspace").innerText(), /Select a connection on the left/);
    },
  );

  await step("the theme: light, dark, or the system's, kept across a reload", async () => {
    const html = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
    const settings = await $.setLanguage("English");
    const pick = (label) => settings.locator(".el-radio-button", { hasText: label }).click();
    await pick("Dark");
    assert.equal(await html(), true);
    await page.emulateMedia({ colorScheme: "light" });
    await pick("Follow system");
    assert.equal(await html(), false);
    await page.emulateMedia({ colorScheme: "dark" });
    await until("the system's dark followed", html);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "hidden" });
    await page.reload();
    await visible(page.locator("[data-test=empty-create]"));
    assert.equal(await html(), true, "the system is still dark after the reload");
    await page.screenshot({ path: path.join(outputDir, "frame-dark.png") });
    await page.emulateMedia({ colorScheme: "light" });
    await until("the system's light followed", async () => !(await html()));
    const again = await $.setLanguage("English");
    await again.locator(".el-radio-button", { hasText: "Light" }).click();
    await page.keyboard.press("Escape");
    await again.waitFor({ state: "hidden" });
  });

  await step(
    "a new profile: three fields and the read-only switch, required checks, a successful test, saved and selected",
    async () => {
      await page.locator("[data-test=add-cluster]").click();
      await visible($.dialog.locator(".el-dialog__title", { hasText: "New Connection" }));
      // Name, servers, security and the optional schema registry.
      assert.equal(await $.formItems(), 5);
      assert.equal(
        await $.dialog
          .locator("[data-test=profile-read-only]")
          .evaluate((e) => e.classList.contains("is-checked")),
        false,
      );
      await $.dialog.locator("[data-test=profile-save]").click();
      await until(
        "two required messages",
        async () =>
          (await $.dialog
            .locator(".el-form-item__error", { hasText: "This field is required" })
            .count()) === 2,
      );
      await $.field("name").fill("e2e plain");
      await $.field("bootstrapServers").fill(PLAINTEXT);
      await $.dialog.locator("[data-test=profile-test]").click();
      await visible($.alert().locator(".el-alert__title", { hasText: "Connection successful" }));
      const text = await $.alert().innerText();
      assert.match(text, /Cluster ID: \S+/);
      assert.match(text, /Controller: \S+/);
      assert.match(text, /Broker Count: 1/);
      await $.dialog.locator("[data-test=profile-save]").click();
      await visible($.toast("Connection saved"));
      await $.dialog.waitFor({ state: "hidden" });
      await visible($.item("e2e plain"));
      await visible(page.locator(".workspace-name", { hasText: "e2e plain" }));
      assert.equal(await page.locator(".conn-item.is-active .conn-name").innerText(), "e2e plain");
      // The overview it opens on reaches the cluster, and the side bar's dot says so.
      await until(
        "a reachable dot",
        async () =>
          (await $.item("e2e plain").locator("[data-test=conn-dot]").getAttribute("data-state")) ===
          "reachable",
      );
    },
  );

  await step(
    "a SASL profile: its fields appear, a wrong password fails, the right one succeeds",
    async () => {
      await page.locator("[data-test=add-cluster]").click();
      await $.field("name").fill("e2e sasl");
      await $.field("bootstrapServers").fill(SASL);
      await $.choose("security-protocol", "SASL_PLAINTEXT");
      await until(
        "six fields, the registry and the read-only switch",
        async () => (await $.formItems()) === 8,
      );
      await $.choose("sasl-mechanism", "SCRAM-SHA-256");
      await $.field("saslUsername").fill(SASL_USER);
      await $.field("saslPassword").fill("not-the-password");
      await $.dialog.locator("[data-test=profile-test]").click();
      await visible($.alert().locator(".el-alert__title", { hasText: "Connection failed" }));
      assert.ok(
        (await $.alert().locator(".el-alert__description").innerText()).trim().length > 0,
        "the failure names a reason",
      );

      assert.equal(await $.field("saslPassword").getAttribute("type"), "password");
      await $.dialog
        .locator(".el-form-item", { has: page.locator("input[name=saslPassword]") })
        .locator(".el-input__password")
        .click();
      assert.equal(await $.field("saslPassword").getAttribute("type"), "text");

      await $.field("saslPassword").fill(SASL_PASSWORD);
      await $.dialog.locator("[data-test=profile-test]").click();
      await visible($.alert().locator(".el-alert__title", { hasText: "Connection successful" }));
      await $.dialog.locator("[data-test=profile-save]").click();
      await $.dialog.waitFor({ state: "hidden" });
      const stored = JSON.stringify(await storedProfiles(page));
      assert.ok(
        !stored.includes(SASL_PASSWORD) && !stored.includes("saslPassword"),
        "no password in local storage",
      );
    },
  );

  await step("in a browser the store paths are typed: no Browse button", async () => {
    await page.locator("[data-test=add-cluster]").click();
    await $.choose("security-protocol", "SSL");
    await $.field("sslTruststoreLocation").fill("/tmp/trust.jks");
    assert.equal(await $.field("sslTruststoreLocation").inputValue(), "/tmp/trust.jks");
    assert.equal(await $.dialog.locator("[data-test^=browse-]").count(), 0);
    await $.dialog.locator("[data-test=profile-cancel]").click();
    await $.dialog.waitFor({ state: "hidden" });
  });

  await step("the side-bar search filters by name or servers, trimmed and case-blind", async () => {
    const search = page.locator(".conn-search input");
    await search.fill("  SASL ");
    await until("one match", async () => (await page.locator(".conn-item").count()) === 1);
    await search.fill(SASL.split(":")[1]);
    await until(
      "port match",
      async () =>
        (await page.locator(".conn-item").count()) === 1 &&
        (await $.item("e2e sasl").count()) === 1,
    );
    await search.fill("no-such-cluster");
    await visible(
      page.locator(".conn-sidebar", { hasText: "No connections yet. Click + to create one." }),
    );
    await search.fill("");
    await until("both listed", async () => (await page.locator(".conn-item").count()) === 2);
  });

  await step(
    "selecting shows the head and five tabs; editing keeps place, id and createdAt",
    async () => {
      await $.item("e2e plain").click();
      await visible(page.locator(".workspace-name", { hasText: "e2e plain" }));
      assert.equal(await page.locator(".workspace-servers").innerText(), PLAINTEXT);
      assert.deepEqual(await page.locator(".tab-btn").allInnerTexts(), [
        "Overview",
        "Topics",
        "Records",
        "Consumer Groups",
        "Schemas",
      ]);
      assert.equal(await page.locator(".tab-btn.is-active").getAttribute("data-tab"), "overview");
      await page.screenshot({ path: path.join(outputDir, "frame-en.png") });

      const before = await storedProfiles(page);
      await $.itemAction("e2e sasl", "edit"); // editing another profile leaves the selection alone
      await visible($.dialog.locator(".el-dialog__title", { hasText: "Edit Connection" }));
      assert.equal(await $.field("saslPassword").inputValue(), SASL_PASSWORD);
      await $.dialog.locator("[data-test=profile-cancel]").click();
      await $.dialog.waitFor({ state: "hidden" });
      assert.equal(await page.locator(".conn-item.is-active .conn-name").innerText(), "e2e plain");

      await $.itemAction("e2e plain", "edit");
      assert.equal(await $.field("name").inputValue(), "e2e plain");
      await $.field("name").fill("e2e plain renamed");
      await $.dialog.locator("[data-test=profile-save]").click();
      await visible(page.locator(".workspace-name", { hasText: "e2e plain renamed" }));
      const after = await storedProfiles(page);
      assert.deepEqual(
        after.map((p) => p.name),
        ["e2e plain renamed", "e2e sasl"],
      );
      assert.equal(after[0].id, before[0].id);
      assert.equal(after[0].createdAt, before[0].createdAt);
    },
  );

  await step("tabs build their view for the selected profile", async () => {
    await page.locator(".tab-btn[data-tab=topics]").click();
    assert.equal(await page.locator(".tab-btn.is-active").getAttribute("data-tab"), "topics");
    await $.item("e2e sasl").click();
    await visible(page.locator(".workspace-name", { hasText: "e2e sasl" }));
    assert.equal(await page.locator(".tab-btn.is-active").getAttribute("data-tab"), "topics");
    await page.locator(".tab-btn[data-tab=overview]").click();
  });

  await step("after a reload: English kept, nothing selected, profiles listed", async () => {
    await page.reload();
    await visible(page.locator("[data-test=empty-create]"));
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await page.locator(".conn-item").count(), 2);
    assert.equal(await page.locator(".conn-item.is-active").count(), 0);
  });

  await step(
    "deleting: cancel keeps the profile; confirming the selected one empties the workspace",
    async () => {
      await $.item("e2e sasl").click();
      await visible(page.locator(".workspace-name"));
      await $.itemAction("e2e sasl", "delete");
      const box = page.locator(".el-message-box");
      await visible(
        box.locator(".el-message-box__message", {
          hasText: "Delete the connection e2e sasl?",
        }),
      );
      assert.match(await box.locator(".el-message-box__title").innerText(), /Delete/);
      const confirm = box.locator(".el-message-box__btns button").last();
      assert.equal((await confirm.innerText()).trim(), "Delete");
      assert.ok(
        await confirm.evaluate((b) => b.classList.contains("el-button--danger")),
        "the confirming button is in the danger colour",
      );
      await box.locator("button", { hasText: "Cancel" }).click();
      await box.waitFor({ state: "hidden" });
      assert.equal(await page.locator(".conn-item").count(), 2);
      await visible(page.locator(".workspace-name"));

      await $.itemAction("e2e sasl", "delete");
      await visible(box);
      await box.locator("button", { hasText: "Delete" }).click();
      await visible(page.locator("[data-test=empty-create]"));
      assert.equal(await page.locator(".conn-item").count(), 1);
      assert.deepEqual(
        (await storedProfiles(page)).map((p) => p.name),
        ["e2e plain renamed"],
      );
    },
  );

  await step("the frame in Chinese", async () => {
    const settings = await $.setLanguage("中文");
    await visible(settings.locator(".el-dialog__title", { hasText: "设置" }));
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "hidden" });
    await $.item("e2e plain renamed").click();
    await visible(page.locator(".tab-btn", { hasText: "消息调试" }));
    assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
    await page.screenshot({ path: path.join(outputDir, "frame-zh.png") });
  });

  await step("no uncaught page errors", async () => {
    assert.deepEqual(errors, []);
  });

  await step("without a reachable backend the test warns and sends nothing", async () => {
    const offline = await (await chromium.browser.newContext()).newPage();
    await offline.goto(
      `${site.origin}/#backend=${encodeURIComponent("http://127.0.0.1:9")}&token=x`,
    );
    const o = ui(offline);
    await offline.locator("[data-test=empty-create]").click();
    await o.field("bootstrapServers").fill(PLAINTEXT);
    await offline.locator(".profile-dialog [data-test=profile-test]").click();
    await visible(o.toast("后端服务尚未就绪，请稍候，或重新启动 Ravlin"));
    assert.equal(await o.alert().count(), 0);
  });
} finally {
  await stopAll();
}

if (failures.length) {
  console.log(`page e2e: ${failures.length} failed: ${failures.join("; ")}`);
  process.exit(1);
}
console.log(`page e2e: all passed; screenshots in ${outputDir}`);
