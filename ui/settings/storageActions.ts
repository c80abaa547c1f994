// The storage-location actions of the settings dialog. Every step runs under one guard: a
// failure of the picker or of a shell command ends the action silently and changes nothing.

export interface StorageDeps {
  insideShell: boolean;
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  pickFolder: (title: string) => Promise<string | null>;
  outputRoot: () => string;
  setOutputRoot: (path: string) => void;
}

export async function customizeOutputRoot(deps: StorageDeps, title: string): Promise<void> {
  if (!deps.insideShell) return;
  try {
    const folder = await deps.pickFolder(title);
    if (!folder) return;
    await deps.invoke("set_output_root", { outputDir: folder });
    deps.setOutputRoot(folder);
  } catch {
    /* refused or failed: the field and the stored preference stay as they were */
  }
}

export async function openOutputRoot(deps: StorageDeps): Promise<void> {
  if (!deps.insideShell) return;
  try {
    let folder = deps.outputRoot();
    if (!folder) folder = String(await deps.invoke("get_default_output_root"));
    await deps.invoke("open_path", { path: folder });
  } catch {
    /* ignored */
  }
}
