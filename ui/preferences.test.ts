import { afterEach, describe, expect, it, vi } from "vitest";
import { LANG_KEY, OUTPUT_ROOT_KEY, THEME_KEY, preferences } from "./preferences";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

function restoreFrom(stored: Record<string, string>) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  preferences.restore();
}

describe("restore", () => {
  it.each([
    [{}, "zh"],
    [{ [LANG_KEY]: "en" }, "en"],
    [{ [LANG_KEY]: "EN" }, "zh"],
    [{ [LANG_KEY]: "" }, "zh"],
    [{ [LANG_KEY]: "fr" }, "zh"],
  ])("stored %o gives language %s", (stored, lang) => {
    restoreFrom(stored);
    expect(preferences.lang).toBe(lang);
    expect(document.documentElement.lang).toBe(lang === "en" ? "en" : "zh-CN");
  });

  it("always ends in the light theme and stores it", () => {
    restoreFrom({ [THEME_KEY]: "dark" });
    expect(preferences.theme).toBe("light");
    expect(localStorage.getItem(THEME_KEY)).toBe("light");
    const root = document.documentElement;
    expect(root.dataset.theme).toBe("light");
    expect(root.classList.contains("dark")).toBe(false);
    expect(root.style.colorScheme).toBe("light");
  });

  it("reads the output folder, empty when none", () => {
    restoreFrom({ [OUTPUT_ROOT_KEY]: "/home/u/out" });
    expect(preferences.outputRoot).toBe("/home/u/out");
    restoreFrom({});
    expect(preferences.outputRoot).toBe("");
  });
});

describe("changes", () => {
  it("setLang stores Chinese for anything but en", () => {
    preferences.setLang("en");
    expect(localStorage.getItem(LANG_KEY)).toBe("en");
    preferences.setLang("de");
    expect(preferences.lang).toBe("zh");
    expect(localStorage.getItem(LANG_KEY)).toBe("zh");
  });

  it("an empty output folder removes its key, so a later start shows none", () => {
    preferences.setOutputRoot("/data/x");
    expect(localStorage.getItem(OUTPUT_ROOT_KEY)).toBe("/data/x");
    preferences.setOutputRoot("");
    expect(localStorage.getItem(OUTPUT_ROOT_KEY)).toBeNull();
    preferences.restore();
    expect(preferences.outputRoot).toBe("");
  });

  it("a failing storage gives the defaults and drops writes silently", () => {
    localStorage.setItem(LANG_KEY, "en");
    // Storage disabled: even reaching it throws.
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(() => preferences.restore()).not.toThrow();
    expect([preferences.theme, preferences.lang, preferences.outputRoot]).toEqual([
      "light",
      "zh",
      "",
    ]);
    expect(() => preferences.setLang("en")).not.toThrow();
    expect(preferences.lang).toBe("en");
    expect(() => preferences.setOutputRoot("")).not.toThrow();
  });
});
