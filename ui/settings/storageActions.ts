// The storage-location actions of the settings dialog. Every step runs under one guard: a
// failure of the picker or of a shell command changes nothing and is handed back, for the dialog
// to show until the user dismisses it.

export interface StorageDeps {
  insideShell: boolean;
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  pickFolder: (title: string) => Promise<string | null>;
  outputRoot: () => string;
  setOutputRoot: (path: string) => void;
}

/** Resolves with the failure, or undefined when the folder was set or the user cancelled. */
export async function customizeOutputRoot(deps: StorageDeps, title: string): Promise<unknown> {
  if (!deps.insideShell) return undefined;
  try {
    const folder = await deps.pickFolder(title);
    if (!folder) return undefined;
    await deps.invoke("set_output_root", { outputDir: folder });
    deps.setOutputRoot(folder);
    return undefined;
  } catch (failure) {
    // The field and the stored preference stay as they were.
    return failure;
  }
}

/** Resolves with the failure, or undefined when the file manager was asked to open the folder. */
export async function openOutputRoot(deps: StorageDeps): Promise<unknown> {
  if (!deps.insideShell) return undefined;
  try {
    let folder = deps.outputRoot();
    if (!folder) folder = String(await deps.invoke("get_default_output_root"));
    await deps.invoke("open_path", { path: folder });
    return undefined;
  } catch (failure) {
    return failure;
  }
}

/** What a typed storage folder is: nothing typed yet, a usable folder, or refused with why. */
export type FolderCheck =
  { state: "empty" } | { state: "usable"; path: string } | { state: "refused"; failure: unknown };

/**
 * Asks the shell whether `typed` names a folder that exists and takes files; nothing is saved.
 * A usable folder comes back as the shell's canonical path, which is the one to save.
 */
export async function checkOutputFolder(
  invoke: StorageDeps["invoke"],
  typed: string,
): Promise<FolderCheck> {
  const folder = typed.trim();
  if (!folder) return { state: "empty" };
  try {
    const path = await invoke("check_output_root", { outputDir: folder });
    return { state: "usable", path: typeof path === "string" && path ? path : folder };
  } catch (failure) {
    return { state: "refused", failure };
  }
}
