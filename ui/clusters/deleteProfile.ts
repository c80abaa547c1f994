import { confirmWarning } from "../feedback";
import { translate } from "../i18n";
import type { ClusterProfile } from "./profile";
import type { ClusterStore } from "./store";

/** Asks in a warning box, then removes the profile. True when it was removed. */
export async function deleteProfile(
  store: ClusterStore,
  profile: ClusterProfile,
): Promise<boolean> {
  const confirmed = await confirmWarning({
    message: translate("clusters.deleteConfirm", { name: profile.name }),
    title: translate("clusters.delete"),
    confirmText: translate("clusters.delete"),
    cancelText: translate("clusters.cancel"),
    danger: true,
  });
  if (!confirmed) return false;
  store.remove(profile.id);
  return true;
}
