import { reactive } from "vue";

export type Theme = "light" | "dark";
/** What the user chose: a theme, or whatever the system's appearance is at the moment. */
export type ThemeChoice = Theme | "system";
export type Lang = "zh" | "en";

export const THEME_KEY = "ravlin.theme.v1";
export const LANG_KEY = "ravlin.lang.v1";
export const OUTPUT_ROOT_KEY = "ravlin.output-root.v1";

// Local storage may be disabled or full; every access is guarded so the page keeps working
// with the values it holds in memory.
function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The stored string, or `fallback` when missing, empty or unreadable. */
export function readStored(key: string, fallback: string): string {
  try {
    const value = storage()?.getItem(key);
    return value ? value : fallback;
  } catch {
    return fallback;
  }
}

/** Stores `value`; failures are dropped silently. */
export function writeStored(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    /* storage unavailable: keep the in-memory value only */
  }
}

function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    /* ignored */
  }
}

/** Mirrors the inline script in index.html; keep the two in step. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", theme);
  root.classList.toggle("dark", theme === "dark");
  root.style.colorScheme = theme;
  root.style.backgroundColor = theme === "light" ? "#f5f5f2" : "#000000";
}

export function applyDocumentLang(lang: Lang): void {
  document.documentElement.setAttribute("lang", lang === "en" ? "en" : "zh-CN");
}

export function normaliseLang(value: unknown): Lang {
  return value === "en" ? "en" : "zh";
}

export function normaliseThemeChoice(value: unknown): ThemeChoice {
  return value === "dark" || value === "system" ? value : "light";
}

// Null where the page cannot ask (no matchMedia): the system then counts as light.
function systemDarkQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function"
      ? window.matchMedia("(prefers-color-scheme: dark)")
      : null;
  } catch {
    return null;
  }
}

function resolveTheme(choice: ThemeChoice): Theme {
  if (choice !== "system") return choice;
  return systemDarkQuery()?.matches ? "dark" : "light";
}

// Follows the system while "system" is chosen: the listener checks the choice on each change.
let watchedQuery: MediaQueryList | null = null;
function onSystemChange(): void {
  if (state.themeChoice !== "system") return;
  state.theme = resolveTheme("system");
  applyTheme(state.theme);
}
function followSystem(): void {
  watchedQuery?.removeEventListener?.("change", onSystemChange);
  watchedQuery = systemDarkQuery();
  watchedQuery?.addEventListener?.("change", onSystemChange);
}

const state = reactive({
  themeChoice: "light" as ThemeChoice,
  theme: "light" as Theme,
  lang: "zh" as Lang,
  outputRoot: "",
});

/**
 * The page's own preferences. `theme`, `lang` and `outputRoot` are reactive; they are read
 * from storage once by `restore` and written through on every change.
 */
export const preferences = {
  /** The theme in effect. */
  get theme(): Theme {
    return state.theme;
  },
  get themeChoice(): ThemeChoice {
    return state.themeChoice;
  },
  get lang(): Lang {
    return state.lang;
  },
  get outputRoot(): string {
    return state.outputRoot;
  },

  /** Called once at start, before the application is mounted. */
  restore(): void {
    state.themeChoice = normaliseThemeChoice(readStored(THEME_KEY, "light"));
    // Written back so the first paint of the next start (index.html) takes the same theme.
    writeStored(THEME_KEY, state.themeChoice);
    state.theme = resolveTheme(state.themeChoice);
    followSystem();
    state.lang = normaliseLang(readStored(LANG_KEY, "zh"));
    state.outputRoot = readStored(OUTPUT_ROOT_KEY, "");
    applyTheme(state.theme);
    applyDocumentLang(state.lang);
  },

  setTheme(choice: string): void {
    state.themeChoice = normaliseThemeChoice(choice);
    state.theme = resolveTheme(state.themeChoice);
    writeStored(THEME_KEY, state.themeChoice);
    applyTheme(state.theme);
  },

  setLang(lang: string): void {
    state.lang = normaliseLang(lang);
    writeStored(LANG_KEY, state.lang);
    applyDocumentLang(state.lang);
  },

  setOutputRoot(path: string | null | undefined): void {
    state.outputRoot = path ? path : "";
    if (state.outputRoot) writeStored(OUTPUT_ROOT_KEY, state.outputRoot);
    else removeStored(OUTPUT_ROOT_KEY);
  },
};
