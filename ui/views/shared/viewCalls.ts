import { backendConnection } from "../../backend";
import { toastWarning } from "../../feedback";
import { translate } from "../../i18n";

/**
 * The check every view makes before it calls the backend: true when connected, else the
 * offline warning is shown and nothing may be sent.
 */
export function backendReady(): boolean {
  if (backendConnection.connected) return true;
  toastWarning(translate("clusters.backendOffline"));
  return false;
}
