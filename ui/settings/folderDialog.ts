// The shell's native folder picker. Loaded on demand by the settings dialog.
import { invoke } from "../backend/bridge";

/** The chosen folder, or null when the user cancels or the answer is not a single path. */
export async function pickFolder(title: string): Promise<string | null> {
  const answer = await invoke<unknown>("dialog_open", { title, directory: true, multiple: false });
  return typeof answer === "string" && answer !== "" ? answer : null;
}
