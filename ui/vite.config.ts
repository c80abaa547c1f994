/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";

// The version number every part of Ravlin carries comes from the VERSION file.
const version = readFileSync(new URL("../VERSION", import.meta.url), "utf8").trim();

// The page is built into <repo>/dist, from which the shell's build makes its asset table.
export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  plugins: [vue()],
  define: { __RAVLIN_VERSION__: JSON.stringify(version) },
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    target: "es2022",
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      output: {
        // The framework and component library go into one long-lived module that the entry
        // preloads; the page's own code stays small.
        manualChunks(id: string) {
          if (id.includes("node_modules")) return "element";
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**"],
  },
});
