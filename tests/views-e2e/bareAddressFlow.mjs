import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { layoutProblems } from "./layoutCheck.mjs";

const TITLES = {
  zh: "请使用程序给出的地址打开控制台",
  en: "Open the console from the address the program prints",
};

/**
 * A bookmark of the bare address (no fragment, so no backend token) explains how to open the
 * console, in the chosen language, instead of loading forever; the whole address still works.
 */
export async function bareAddressFlow({ context, origin, backend, shotsDir }) {
  const page = await context.newPage();
  try {
    mkdirSync(path.join(shotsDir, "layout"), { recursive: true });
    await page.setViewportSize({ width: 960, height: 640 });
    for (const lang of ["zh", "en"]) {
      await page.goto(`${origin}/`);
      await page.evaluate((l) => localStorage.setItem("ravlin.lang.v1", l), lang);
      await page.reload();
      const help = page.locator('[data-test="open-from-program"]');
      await help.locator(".open-title", { hasText: TITLES[lang] }).waitFor();
      assert.match(await help.innerText(), /ravlin --serve/);
      assert.equal(await page.locator(".el-skeleton, .workspace").count(), 0);
      assert.deepEqual(
        await layoutProblems(page, [
          { name: "title", css: ".open-title" },
          { name: "step", css: ".open-steps li" },
        ]),
        [],
      );
      await page.screenshot({ path: path.join(shotsDir, "layout", `${lang}-bare-address.png`) });
    }

    // Pasting the whole address into the same tab opens the console.
    await page.evaluate(
      ([url, token]) => {
        location.hash = `backend=${encodeURIComponent(url)}&token=${token}`;
      },
      [backend.baseUrl, backend.token],
    );
    await page.locator(".conn-sidebar").waitFor();
    assert.equal(await page.locator('[data-test="open-from-program"]').count(), 0);
  } finally {
    await page.close();
  }
}
