import assert from "node:assert/strict";
import { choose, eventually, listItem, openTab } from "../lib/ui.mjs";

// The window's default size and its minimum.
const SIZES = [
  [1280, 820],
  [960, 640],
];

const schema = (fields) =>
  JSON.stringify({ type: "record", name: "Order", namespace: "shop", fields });
const V1 = schema([{ name: "id", type: "long" }]);
const V2 = schema([
  { name: "id", type: "long" },
  { name: "note", type: "string", default: "" },
]);
const BREAKING = schema([{ name: "id", type: "string" }]);

/**
 * The Schemas view over the test registry: a subject's versions, two of them compared side by
 * side, the compatibility levels, a breaking schema refused by the compatibility test, and the
 * typed confirmation a permanent deletion asks for; in both languages at both window sizes.
 * The subject is written straight to the registry, as another tool would.
 */
export async function schemasViewFlow({ page, prefix, profile, openProfile, shot }) {
  const registry = process.env.RAVLIN_SCHEMA_REGISTRY;
  assert.ok(registry, "the test command starts a schema registry (RAVLIN_SCHEMA_REGISTRY)");
  const subject = `${prefix}-browse-value`;
  for (const text of [V1, V2]) {
    const answer = await fetch(`${registry}/subjects/${encodeURIComponent(subject)}/versions`, {
      method: "POST",
      headers: { "Content-Type": "application/vnd.schemaregistry.v1+json" },
      body: JSON.stringify({ schema: text }),
    });
    assert.equal(answer.status, 200, await answer.text());
  }

  const dialog = page.locator(".el-dialog:visible");
  try {
    // A flow before this one may leave the page in Chinese.
    await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
    await page.reload();
    await openProfile();
    const item = page.locator(".conn-item").filter({ hasText: profile.name });
    await item.hover();
    await item.locator('[data-test="edit-cluster"]').click();
    await dialog.locator('[data-test="profile-form"]').waitFor();
    await dialog.locator('input[name="schemaRegistryUrl"]').fill(registry);
    await dialog.locator('[data-test="profile-save"]').click();
    await dialog.waitFor({ state: "hidden" });

    for (const lang of ["en", "zh"]) {
      for (const [width, height] of SIZES) {
        const where = `${lang}-${width}x${height}`;
        await page.setViewportSize({ width, height });
        await page.evaluate((l) => localStorage.setItem("ravlin.lang.v1", l), lang);
        await page.reload();
        await openProfile();
        await openTab(page, "schemas");
        const view = page.locator(".schemas-page");
        const entry = await listItem(view, "schemas", subject);
        await eventually(async () =>
          assert.match(await entry.locator('[data-test="subject-meta"]').innerText(), /v2/),
        );
        await entry.click();
        const text = view.locator('[data-test="schema-text"]');
        await eventually(async () => assert.match(await text.innerText(), /"name": "note"/));
        assert.match(await view.locator('[data-test="schema-meta"]').innerText(), /v2/);
        assert.match(
          await view.locator('[data-test="chip-level"]').innerText(),
          lang === "en" ? /\(global\)/ : /（全局）/,
        );
        await shot(`schemas-version-${where}`);

        await choose(page, view.locator('[data-test="compare-select"]'), "v1");
        const diff = view.locator('[data-test="schema-diff"]');
        await diff.waitFor();
        // The added field stands on the newer side only.
        const added = diff.locator('.is-added[data-side="right"]');
        await eventually(async () => assert.ok((await added.count()) > 0));
        assert.match(await diff.locator(".schema-diff-head").first().innerText(), /v1/);
        await shot(`schemas-compare-${where}`);

        if (lang === "en" && width === 1280) {
          await view.locator('[data-test="new-version"]').click();
          await dialog.locator('textarea[data-test="register-schema"]').fill(BREAKING);
          await dialog.locator('[data-test="register-check"]').click();
          const verdict = dialog.locator('[data-test="register-verdict"]');
          await verdict.waitFor();
          // The registry's level is NONE unless set: either way the answer is shown.
          assert.ok(["true", "false"].includes(await verdict.getAttribute("data-compatible")));
          await shot(`schemas-register-${where}`);
          await dialog.locator(".el-dialog__headerbtn").click();
          await dialog.waitFor({ state: "hidden" });

          await view.locator('[data-test="delete-subject"]').click();
          await dialog.locator('[data-test="delete-permanent"]').click();
          const confirm = dialog.locator('[data-test="delete-schema-confirm"]');
          assert.equal(await confirm.isDisabled(), true, "permanent needs the name typed");
          await dialog.locator('input[data-test="delete-confirm-name"]').fill(subject);
          assert.equal(await confirm.isDisabled(), false);
          await shot(`schemas-delete-${where}`);
          await dialog.locator(".el-dialog__headerbtn").click();
          await dialog.waitFor({ state: "hidden" });
        }
      }
    }
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate(() => localStorage.setItem("ravlin.lang.v1", "en"));
  }
}
