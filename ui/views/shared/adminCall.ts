import { ElMessageBox } from "element-plus";
import { errorText } from "../../backend";
import { failureText, toastError } from "../../feedback";
import { translate, type TextKey } from "../../i18n";
import { backendReady } from "./viewCalls";

export type CallOutcome<T> = { ok: true; answer: T } | { ok: false; error: string };

/**
 * One call of a change or a read made for it. A failure is shown as the action's text and the
 * backend's reason, unless `failedKey` is null.
 */
export async function adminCall<T>(
  call: () => Promise<T>,
  failedKey: TextKey | null,
): Promise<CallOutcome<T>> {
  if (!backendReady()) return { ok: false, error: "" };
  try {
    const answer = await call();
    return { ok: true, answer };
  } catch (failure) {
    // Without an action's text the caller shows the reason itself.
    if (failedKey) toastError(failureText(failedKey, failure));
    return { ok: false, error: errorText(failure) };
  }
}

/** A warning box that opens its confirm button only once the user has typed `expected`. */
export async function confirmByTyping(options: {
  title: string;
  message: string;
  expected: string;
  confirmText: string;
}): Promise<boolean> {
  try {
    await ElMessageBox.prompt(options.message, options.title, {
      type: "warning",
      confirmButtonText: options.confirmText,
      cancelButtonText: translate("clusters.cancel"),
      confirmButtonClass: "el-button--danger",
      inputPlaceholder: options.expected,
      inputValidator: (value: string) => value === options.expected,
      inputErrorMessage: translate("topics.deleteMismatch"),
    });
    return true;
  } catch {
    return false;
  }
}
