// Window operations of the shell for the page's own window. Loaded on demand, inside the shell
// only; each call rejects with the shell's text when the operation fails.
import { invoke } from "../backend/bridge";

export const windowControls = {
  isMaximized: async (): Promise<boolean> =>
    (await invoke<unknown>("window_is_maximized")) === true,
  minimize: () => invoke("window_minimize"),
  toggleMaximize: () => invoke("window_toggle_maximize"),
  close: () => invoke("window_close"),
};
