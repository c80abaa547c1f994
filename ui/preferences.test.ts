import { afterEach, describe, expect, it, vi } from "vitest";
import { LANG_KEY, OUTPUT_ROOT_KEY, THEME_KEY, preferences } from "./preferences";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

// The system's appearance as the page's media query reports it; `flip` changes it later.
function systemIsDark(dark: boolean) {
  const query = { matches: dark, listeners: [] as (() => void)[] };
  const list = {
    get matches() {
      return query.matches;
    },
    addEventListener: (_type: string, f: () => void) => query.listeners.push(f),
    removeEventListener: () => {},
  };
  vi.spyOn(window, "matchMedia").mockImplementation(() => list as unknown as MediaQueryList);
  return {
    flip() {
      query.matches = !query.matches;
      query.listeners.forEach((f) => f());
    },
  };
}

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

  it.each([
    ["nothing stored", {}, false, "light", "light"],
    ["light", { [THEME_KEY]: "light" }, true, "light", "light"],
    ["dark", { [THEME_KEY]: "dark" }, false, "dark", "dark"],
    ["the system, dark", { [THEME_KEY]: "system" }, true, "system", "dark"],
    ["the system, light", { [THEME_KEY]: "system" }, false, "system", "light"],
    ["anything else", { [THEME_KEY]: "purple" }, true, "light", "light"],
  ])(
    "stored theme %s gives its choice and the theme in effect",
    (_n, stored, dark, choice, theme) => {
      systemIsDark(dark);
      restoreFrom(stored);
      expect([preferences.themeChoice, preferences.theme]).toEqual([choice, theme]);
      expect(localStorage.getItem(THEME_KEY)).toBe(choice);
      const root = document.documentElement;
      expect(root.dataset.theme).toBe(theme);
      expect(root.classList.contains("dark")).toBe(theme === "dark");
      expect(root.style.colorScheme).toBe(theme);
    },
  );

  it("reads the output folder, empty when none", () => {
    restoreFrom({ [OUTPUT_ROOT_KEY]: "/home/u/out" });
    expect(preferences.outputRoot).toBe("/home/u/out");
    restoreFrom({});
    expect(preferences.outputRoot).toBe("");
  });
});

describe("changes", () => {
  it("setTheme applies and stores the choice; following the system resolves it", () => {
    systemIsDark(true);
    preferences.setTheme("dark");
    expect([preferences.theme, localStorage.getItem(THEME_KEY)]).toEqual(["dark", "dark"]);
    preferences.setTheme("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    preferences.setTheme("system");
    expect([preferences.theme, localStorage.getItem(THEME_KEY)]).toEqual(["dark", "system"]);
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("follows the system's change only while the system is chosen", () => {
    const system = systemIsDark(false);
    restoreFrom({ [THEME_KEY]: "system" });
    system.flip();
    expect(preferences.theme).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    preferences.setTheme("light");
    system.flip();
    system.flip();
    expect(preferences.theme).toBe("light");
  });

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
