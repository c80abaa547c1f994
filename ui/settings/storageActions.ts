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
