import { invoke, shellCommands } from "../backend/bridge";
import type { SecretField } from "./profile";

/** Where profile secrets are kept, by profile id and field name. */
export interface SecretStore {
  get(profileId: string, field: SecretField): Promise<string | null>;
  set(profileId: string, field: SecretField, value: string): Promise<void>;
  remove(profileId: string, field: SecretField): Promise<void>;
}

/** The shell's credential store (Secret Service) through the command bridge. */
export const shellSecretStore: SecretStore = {
  async get(profileId, field) {
    const value = await invoke<unknown>("secret_get", { profileId, field });
    return typeof value === "string" ? value : null;
  },
  async set(profileId, field, value) {
    await invoke("secret_set", { profileId, field, value });
  },
  async remove(profileId, field) {
    await invoke("secret_delete", { profileId, field });
  },
};

/**
 * With the shell (its window, or a page it serves) the credential store; in a browser on its
 * own nothing, so secrets stay in memory.
 */
export function defaultSecretStore(): SecretStore | null {
  return shellCommands ? shellSecretStore : null;
}
