/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import components from "unplugin-vue-components/vite";
import { ElementPlusResolver } from "unplugin-vue-components/resolvers";

// The version number every part of Ravlin carries comes from the VERSION file.
const version = readFileSync(new URL("../VERSION", import.meta.url), "utf8").trim();

// The page is built into <repo>/dist, from which the shell's build makes its asset table.
export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  plugins: [
    vue(),
    // Each <el-…> tag and v-loading imports its component where it is written, so a view's
    // components load with the view. The styles stay one sheet (main.ts): the message boxes
    // and notices are built in script, where no tag shows that they need theirs. The unit
    // tests mount components with stubs, as they always did.
    ...(process.env.VITEST
      ? []
      : [
          components({
            resolvers: [ElementPlusResolver({ importStyle: false })],
            dirs: [],
            dts: false,
          }),
        ]),
  ],
  define: { __RAVLIN_VERSION__: JSON.stringify(version) },
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    target: "es2022",
    // The first screen's script stays small: the views load when first shown (WorkspacePane),
    // and the bundler splits what they share into chunks of its own.
    chunkSizeWarningLimit: 500,
  },
  test: {
    environment: "happy-dom",
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**"],
  },
});
