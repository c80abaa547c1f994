// The folder an export goes to: the storage location chosen in the settings, else the shell's
// default one. Outside the shell there may be none; the caller then asks the user to choose.
import { insideShell, invoke } from "../../backend";
import { toastWarningWithAction } from "../../feedback";
import { translate } from "../../i18n";
import { preferences } from "../../preferences";
import { settingsOpen } from "../../settings/settingsOpen";

export async function exportFolder(): Promise<string | null> {
  if (preferences.outputRoot) return preferences.outputRoot;
  if (!insideShell) return null;
  try {
    const folder = await invoke<string>("get_default_output_root");
    return folder ? String(folder) : null;
  } catch {
    return null;
  }
}

/** Opens the folder that holds `path` in the file manager; failures are swallowed. */
export async function openExportFolder(path: string): Promise<void> {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  try {
    await invoke("open_path", { path: cut > 0 ? path.slice(0, cut) : path });
  } catch {
    /* the shell may be absent (browser mode) or the folder gone */
  }
}

/** Tells the user that an export needs a storage folder, with a link to that setting. */
export function askForFolder(): void {
  toastWarningWithAction(translate("search.chooseFolder"), translate("words.folderSetting"), () => {
    settingsOpen.value = true;
  });
}
