import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { choose, eventually, openTab } from "../lib/ui.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// The window's default size and its minimum.
const SIZES = [
  [1280, 820],
  [960, 640],
];

/**
 * A schema registry in the profile dialog (its test, a refused URL), then Avro records written
 * by an independent producer read back decoded, in both languages at both window sizes.
 */
export async function schemaFlow({ page, prefix, cluster, profile, openProfile, shot }) {
  const registry = process.env.RAVLIN_SCHEMA_REGISTRY;
  assert.ok(registry, "the test command starts a schema registry (RAVLIN_SCHEMA_REGISTRY)");
  const topic = `${prefix}-avro`;
  execFileSync("python3", [
    path.join(repo, "backend/testing/avro_producer.py"),
    "every-type",
    cluster.bootstrapServers,
    registry,
    topic,
  ]);

  const dialog = page.locator(".el-dialog:visible");
  const openEdit = async () => {
    const item = page.locator(".conn-item").filter({ hasText: profile.name });
    await item.hover();
    await item.locator('[data-test="edit-cluster"]').click();
    await dialog.locator('[data-test="profile-form"]').waitFor();
  };
  const testRegistry = async (url) => {
    await dialog.locator('input[name="schemaRegistryUrl"]').fill(url);
    await dialog.locator('[data-test="registry-test"]').click();
    const alert = dialog.locator('[data-test="registry-test-alert"]');
    await alert.waitFor();
    return alert;
  };

  try {
    for (const lang of ["en", "zh"]) {
      for (const [width, height] of SIZES) {
        const where = `${lang}-${width}x${height}`;
        await page.setViewportSize({ width, height });
        await page.evaluate((l) => localStorage.setItem("ravlin.lang.v1", l), lang);
        await page.reload();
        await openProfile();

        await openEdit();
        if (lang === "en" && width === 1280) {
          const refused = await testRegistry("ftp://127.0.0.1/");
          assert.match(await refused.innerText(), /must start with http:\/\/ or https:\/\//);
        }
        const answered = await testRegistry(registry);
        assert.match(
          await answered.innerText(),
          lang === "en" ? /The registry answered: \d+ subjects/ : /Registry 已应答/,
        );
        await answered.scrollIntoViewIfNeeded();
        await shot(`schema-profile-${where}`);
        await dialog.locator('[data-test="profile-save"]').click();
        await dialog.waitFor({ state: "hidden" });

        await openTab(page, "messages");
        const view = page.locator(".messages-page");
        await choose(page, view.locator('[data-test="query-topic"]'), topic, { type: true });
        await view.locator('[data-test="query"]').click();
        const rows = view.locator(".el-table-v2__main .el-table-v2__row");
        await eventually(async () => assert.equal(await rows.count(), 2));
        assert.equal(await rows.locator('[data-test="row-decoding"]').count(), 2);
        const first = rows.filter({ hasText: '{"id":9007199254740993' });
        await first.locator('[data-test="row-value"]').click();
        await dialog.waitFor();
        const line = await dialog.locator('[data-test="detail-value-decoding"]').innerText();
        assert.match(line, new RegExp(`^Avro · ${topic}-value v1 · id \\d+$`));
        const decoded = await dialog.locator('[data-test="detail-value-decoded"]').innerText();
        // 64-bit numbers stay exact, and the union's branch is named.
        assert.match(decoded, /"id": 9007199254740993/);
        assert.match(decoded, /"note": \{\s*"string": "fragile"\s*\}/);
        await shot(`schema-record-${where}`);
        await dialog.locator(".el-dialog__headerbtn").click();
        await dialog.waitFor({ state: "hidden" });
      }
    }
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
  }
}
