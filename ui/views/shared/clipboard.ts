import { toastError, toastSuccess } from "../../feedback";
import { translate } from "../../i18n";

// The document's copy command through an off-screen text area, for web views without the
// asynchronous clipboard or outside a secure context.
function copyThroughTextArea(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.left = "-9999px";
  area.style.top = "0";
  const focused = document.activeElement as HTMLElement | null;
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
    focused?.focus?.();
  }
}

/** Puts `text` on the system clipboard; true when it got there. */
export async function writeClipboard(text: string): Promise<boolean> {
  if (window.isSecureContext && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      // A web view may still refuse it (no focus, no permission); the copy command may not.
    }
  }
  return copyThroughTextArea(text);
}

/** Copies and tells the user how it went. */
export async function copyWithToast(text: string): Promise<void> {
  if (await writeClipboard(text)) toastSuccess(translate("messages.copied"));
  else toastError(translate("messages.copyFailed"));
}
