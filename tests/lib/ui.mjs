// Small helpers over the page's widgets, so the flows read as what a user does and sees.
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";

/** Retries `check` until it stops throwing, for at most `ms`. */
export async function eventually(check, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await sleep(100);
    }
  }
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
export const exactly = (text) => new RegExp(`^\\s*${escapeRegExp(text)}\\s*$`);

/** Opens the select inside `host` and picks the option whose text is exactly `label`. */
export async function choose(page, host, label, { type = false } = {}) {
  await host.locator(".el-select__wrapper").click();
  if (type) await host.locator("input").fill(label);
  const option = page
    .locator(".el-select-dropdown__item:visible")
    .filter({ hasText: exactly(label) });
  await option.first().click();
  await eventually(async () =>
    assert.equal(await page.locator(".el-select-dropdown__item:visible").count(), 0),
  );
}

/** Waits for a toast of `kind` (success, warning, error) and returns its text. */
export async function toast(page, kind, contains) {
  const message = page
    .locator(`.el-message--${kind}`)
    .filter(contains ? { hasText: contains } : {});
  await message.first().waitFor({ state: "visible", timeout: 15_000 });
  const text = (await message.first().innerText()).trim();
  await clearToasts(page);
  return text;
}

export async function clearToasts(page) {
  await page.evaluate(() => document.querySelectorAll(".el-message").forEach((m) => m.remove()));
}

/** Answers the open confirmation box; returns its title and text. */
export async function confirmBox(page, accept) {
  const box = page.locator(".el-message-box:visible");
  await box.waitFor({ timeout: 5000 });
  const title = (await box.locator(".el-message-box__title").innerText()).trim();
  const text = (await box.locator(".el-message-box__message").innerText()).trim();
  const buttons = box.locator(".el-message-box__btns button");
  const confirmLabel = (await buttons.last().innerText()).trim();
  const danger = await buttons.last().evaluate((b) => b.classList.contains("el-button--danger"));
  await (accept ? buttons.last() : buttons.first()).click();
  await box.waitFor({ state: "hidden", timeout: 5000 });
  return { title, text, confirmLabel, danger };
}

/** The cell texts of a table's body rows, one array per row. */
/** The texts of a table's drawn rows, cell by cell; a virtual table draws only those in view. */
export async function tableRows(table) {
  return table.evaluate((el) => {
    const virtual = Array.from(el.querySelectorAll(".el-table-v2__main .el-table-v2__row"));
    if (virtual.length)
      return virtual.map((row) =>
        Array.from(row.querySelectorAll(".el-table-v2__row-cell")).map((c) => c.innerText.trim()),
      );
    return Array.from(el.querySelectorAll(".el-table__body-wrapper tbody tr")).map((tr) =>
      Array.from(tr.querySelectorAll("td")).map((td) => td.innerText.trim()),
    );
  });
}

export async function readClipboard(page) {
  return page.evaluate(() => navigator.clipboard.readText());
}

export async function writeClipboard(page, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
}

/** Runs the tab's view afresh: the frame builds a new view on every tab click. */
/**
 * The item named exactly `name` in a list view (`kind` is "topics" or "consumers"), after typing
 * the name into the view's search: the list draws only the items in view, so one far down a
 * long list is not there to be clicked until the search brings it up.
 */
export async function listItem(view, kind, name) {
  await view.locator(`.${kind}-search input`).fill(name);
  return view
    .locator(`.${kind}-item`)
    .filter({ has: view.page().locator(`.${kind}-item-name`, { hasText: exactly(name) }) });
}

export async function openTab(page, tab) {
  await page.locator(`.tab-btn[data-tab="${tab}"]`).click();
  await page.locator(`.tab-btn[data-tab="${tab}"].is-active`).waitFor();
}

/**
 * Types a local date-time into an Element Plus date-time picker, then clicks `outside` to close
 * its panel (Escape would close a surrounding dialog too).
 */
export async function typeDateTime(page, host, text, outside) {
  // The picker hands its attributes to its input, so `host` may be the input itself.
  const input = host.locator("xpath=descendant-or-self::input").first();
  await input.click();
  await input.fill(text);
  await input.press("Enter");
  await outside.click();
  await eventually(async () => assert.equal(await input.inputValue(), text));
}

/** "YYYY-MM-DD HH:mm:ss" in the machine's local time. */
export function localDateTime(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
