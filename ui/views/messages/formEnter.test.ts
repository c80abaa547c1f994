import { describe, expect, it } from "vitest";
import { enterRunsQuery } from "./formEnter";

function enterOn(markup: string, selector: string, init: KeyboardEventInit = {}): boolean {
  document.body.innerHTML = markup;
  const target = document.querySelector(selector)!;
  let runs = false;
  target.addEventListener("keydown", (e) => (runs = enterRunsQuery(e as KeyboardEvent)));
  target.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, ...init }));
  return runs;
}

describe("enterRunsQuery", () => {
  const numberInput = '<div class="el-input-number"><input id="t"></div>';
  const select = '<div class="el-select"><div><input id="t"></div></div>';
  it.each([
    ["a number input", numberInput, {}, true],
    ["a button, which clicks itself", '<button id="t">Refresh</button>', {}, false],
    ["a select, which picks an option with Enter", select, {}, false],
    ["an input method still composing", numberInput, { isComposing: true }, false],
    ["with a modifier", numberInput, { ctrlKey: true }, false],
  ])("%s", (_name, markup, init, runs) => {
    expect(enterOn(markup, "#t", init)).toBe(runs);
  });
});
