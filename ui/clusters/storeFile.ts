import { translate } from "../i18n";

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// The store formats the backend reads: JKS, PKCS#12 and PEM.
export const STORE_PATTERNS = ["*.jks", "*.p12", "*.pfx", "*.pem", "*.crt", "*.cer", "*.key"];

/**
 * A trust or key store chosen in the desktop program's file dialog: its path, or null when the
 * user cancelled. Rejects with the shell's text when the dialog cannot open.
 */
export async function pickStoreFile(invoke: Invoke, title: string): Promise<string | null> {
  const answer = await invoke("dialog_open_file", {
    title,
    filters: [
      { name: translate("finish.storeFiles"), patterns: STORE_PATTERNS },
      { name: translate("finish.allFiles"), patterns: ["*"] },
    ],
  });
  return typeof answer === "string" && answer !== "" ? answer : null;
}
