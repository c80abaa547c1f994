import { ElMessageBox } from "element-plus";
import { translate, type TextKey } from "../i18n";
import type { ClusterProfile, SecretField } from "./profile";
import type { ClusterStore } from "./store";

const FIELD_LABELS: Record<SecretField, TextKey> = {
  saslPassword: "clusters.saslPassword",
  sslTruststorePassword: "clusters.sslTruststorePwd",
  sslKeystorePassword: "clusters.sslKeystorePwd",
  schemaRegistryPassword: "registry.password",
  schemaRegistryTruststorePassword: "registry.truststorePassword",
};

/** Asks for one secret; null when the user cancels. */
export type SecretPrompt = (profile: ClusterProfile, fieldLabel: string) => Promise<string | null>;

const passwordBox: SecretPrompt = async (profile, fieldLabel) => {
  try {
    const { value } = await ElMessageBox.prompt(
      translate("secrets.promptMessage", { name: profile.name, field: fieldLabel }),
      translate("secrets.promptTitle"),
      { inputType: "password", confirmButtonText: translate("secrets.promptConfirm") },
    );
    return value ?? "";
  } catch {
    return null;
  }
};

/**
 * Before a connection with a profile whose secrets the secret store lost: asks for each of them
 * and keeps the answers in the profile (which tries the secret store again). A cancelled
 * question leaves the profile as it was; the connection then goes ahead without it.
 */
export async function askForMissingSecrets(
  store: ClusterStore,
  profile: ClusterProfile,
  prompt: SecretPrompt = passwordBox,
): Promise<void> {
  const entered: Partial<Record<SecretField, string>> = {};
  for (const field of store.missingSecrets(profile)) {
    const value = await prompt(profile, translate(FIELD_LABELS[field]));
    if (value === null) return;
    entered[field] = value;
  }
  if (Object.keys(entered).length) store.update(profile.id, entered);
}
