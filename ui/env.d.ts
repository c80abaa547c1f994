/// <reference types="vite/client" />

declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

interface ImportMetaEnv {
  /** Access token of a backend started by hand, for browser mode without a URL fragment. */
  readonly VITE_RAVLIN_DEV_TOKEN?: string;
  /** Address of that backend; http://127.0.0.1:18080 when unset. */
  readonly VITE_RAVLIN_DEV_BACKEND?: string;
}

/** The VERSION file's number, written in by the build. */
declare const __RAVLIN_VERSION__: string;
