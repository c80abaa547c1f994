// Toasts and confirmations in the page's conventions: a failure reads as the action's text,
// a colon, a space and the failure's message.
import { h } from "vue";
import { ElMessage, ElMessageBox } from "element-plus";
import { errorText } from "./backend/bridge";
import { translate, type TextKey } from "./i18n";
import "./styles/feedback.css";

export function toastSuccess(text: string): void {
  ElMessage({ type: "success", message: text });
}

export function toastWarning(text: string): void {
  ElMessage({ type: "warning", message: text });
}

/** A warning with a link that leads to where it can be put right; closes when followed. */
export function toastWarningWithAction(text: string, actionText: string, action: () => void): void {
  const shown = ElMessage({
    type: "warning",
    duration: 8000,
    showClose: true,
    message: h("span", [
      `${text} `,
      h(
        "a",
        {
          href: "#",
          class: "app-message-action",
          "data-test": "message-action",
          onClick: (event: Event) => {
            event.preventDefault();
            shown.close();
            action();
          },
        },
        actionText,
      ),
    ]),
  });
}

/** Stays until the user closes it, and its text can be selected and copied. */
export function toastError(text: string): void {
  ElMessage({
    type: "error",
    message: text,
    duration: 0,
    showClose: true,
    customClass: "app-message-error",
  });
}

/** A warning that something was not kept: stays until closed, like a failure, and can be copied. */
export function toastLastingWarning(text: string): void {
  ElMessage({
    type: "warning",
    message: text,
    duration: 0,
    showClose: true,
    customClass: "app-message-lasting",
  });
}

/** "<translated action>: <message of the failure>". */
export function failureText(actionKey: TextKey, error: unknown): string {
  return `${translate(actionKey)}: ${errorText(error)}`;
}

export interface ConfirmOptions {
  message: string;
  title: string;
  /** Defaults to the component library's own confirm text in the current language. */
  confirmText?: string;
  cancelText?: string;
  /** The confirming button in the danger colour: the action destroys or rewrites data. */
  danger?: boolean;
}

/** A warning-kind confirmation box; true when the user confirmed, false on cancel or close. */
export async function confirmWarning(options: ConfirmOptions): Promise<boolean> {
  try {
    await ElMessageBox.confirm(options.message, options.title, {
      type: "warning",
      confirmButtonText: options.confirmText,
      cancelButtonText: options.cancelText,
      confirmButtonClass: options.danger ? "el-button--danger" : undefined,
    });
    return true;
  } catch {
    return false;
  }
}
