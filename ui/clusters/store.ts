import { reactive } from "vue";
import { errorText } from "../backend/bridge";
import { toastLastingWarning } from "../feedback";
import { translate } from "../i18n";
import { readStored, writeStored } from "../preferences";
import {
  SECRET_FIELDS,
  newProfileForm,
  newProfileId,
  type ClusterProfile,
  type ProfileForm,
  type SecretField,
  usesSasl,
  usesSsl,
} from "./profile";
import { defaultSecretStore, type SecretStore } from "./secrets";

export const CLUSTERS_KEY = "ravlin.clusters.v1";

type LegacySecrets = Partial<Record<SecretField, string>>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A stored record with every field present. A field keeps its stored value when that has the
 * default's type; otherwise the default stands, except `readOnly`: a flag that is there but
 * unreadable makes the profile read-only, since the user who set it trusts it to refuse changes.
 * An absent flag is a profile saved before the switch existed, which stays writable.
 */
function normalise(raw: Record<string, unknown>): ClusterProfile {
  const profile: ClusterProfile = {
    id: typeof raw.id === "string" && raw.id ? raw.id : newProfileId(),
    createdAt: typeof raw.createdAt === "number" ? raw.createdAt : Date.now(),
    ...newProfileForm(),
  };
  const fields = profile as unknown as Record<string, unknown>;
  for (const [field, fallback] of Object.entries(newProfileForm())) {
    if (typeof raw[field] === typeof fallback) fields[field] = raw[field];
  }
  if ("readOnly" in raw) profile.readOnly = raw.readOnly !== false;
  return profile;
}

/**
 * The JSON written to local storage: every profile without its secrets. A secret that an
 * older record carried in the clear stays in that record until the secret store has taken it,
 * so that no value is lost; no other secret is ever written.
 */
export function storedText(
  list: ClusterProfile[],
  legacy: Map<string, LegacySecrets>,
  missing: Map<string, SecretField[]> = new Map(),
): string {
  return JSON.stringify(
    list.map((profile) => {
      const record: Record<string, unknown> = { ...profile };
      const kept = legacy.get(profile.id) ?? {};
      for (const field of SECRET_FIELDS) {
        if (kept[field] !== undefined && kept[field] === profile[field])
          record[field] = kept[field];
        else delete record[field];
      }
      // Only the names of secrets the secret store did not take, so the next start can ask.
      const lost = missing.get(profile.id);
      if (lost?.length) record.missingSecrets = lost;
      return record;
    }),
  );
}

/** The secrets a profile's protocol uses, which a connection cannot do without. */
function usedSecrets(profile: ClusterProfile): SecretField[] {
  const used: SecretField[] = [];
  if (usesSasl(profile.securityProtocol)) used.push("saslPassword");
  if (usesSsl(profile.securityProtocol)) {
    if (profile.sslTruststoreLocation) used.push("sslTruststorePassword");
    if (profile.sslKeystoreLocation) used.push("sslKeystorePassword");
  }
  if (profile.schemaRegistryUrl?.trim()) {
    if (profile.schemaRegistryUsername) used.push("schemaRegistryPassword");
    if (profile.schemaRegistryTruststoreLocation) used.push("schemaRegistryTruststorePassword");
  }
  return used;
}

/** What the user is told when the secret store fails; the default shows a warning toast. */
export type SecretTrouble =
  | { kind: "not-saved"; profileName: string; reason: string }
  | { kind: "not-read"; profileNames: string[]; reason: string };

function readList(key: string): {
  list: ClusterProfile[];
  legacy: Map<string, LegacySecrets>;
  missing: Map<string, SecretField[]>;
} {
  const legacy = new Map<string, LegacySecrets>();
  const missing = new Map<string, SecretField[]>();
  let parsed: unknown;
  try {
    parsed = JSON.parse(readStored(key, "[]"));
  } catch {
    parsed = null;
  }
  if (!Array.isArray(parsed)) return { list: [], legacy, missing };
  const list = parsed.filter(isRecord).map((raw) => {
    const profile = normalise(raw);
    const carried: LegacySecrets = {};
    for (const field of SECRET_FIELDS) {
      if (typeof raw[field] === "string" && raw[field] !== "")
        carried[field] = raw[field] as string;
    }
    if (Object.keys(carried).length) legacy.set(profile.id, carried);
    const lost = Array.isArray(raw.missingSecrets)
      ? SECRET_FIELDS.filter((field) => (raw.missingSecrets as unknown[]).includes(field))
      : [];
    if (lost.length) missing.set(profile.id, lost);
    return profile;
  });
  return { list, legacy, missing };
}

function tellSecretTrouble(trouble: SecretTrouble): void {
  if (trouble.kind === "not-saved")
    toastLastingWarning(
      translate("secrets.notSaved", { name: trouble.profileName, reason: trouble.reason }),
    );
  else
    toastLastingWarning(
      translate("secrets.notRead", {
        names: trouble.profileNames.join(", "),
        reason: trouble.reason,
      }),
    );
}

export function createClusterStore(
  options: {
    key?: string;
    secrets?: SecretStore | null;
    onSecretTrouble?: (trouble: SecretTrouble) => void;
  } = {},
) {
  const key = options.key ?? CLUSTERS_KEY;
  const secrets = options.secrets === undefined ? defaultSecretStore() : options.secrets;
  const tell = options.onSecretTrouble ?? tellSecretTrouble;
  const loaded = readList(key);
  const list = reactive<ClusterProfile[]>(loaded.list);
  const legacy = loaded.legacy;
  // Secrets the secret store refused or could not give back, by profile id.
  const missing = reactive(loaded.missing);
  // Secret writes run one after another so that a later change never loses to an earlier one.
  let secretWrites: Promise<unknown> = Promise.resolve();

  function saveList(): void {
    writeStored(key, storedText(list, legacy, missing));
  }

  function setMissing(id: string, field: SecretField, lost: boolean): boolean {
    const fields = missing.get(id) ?? [];
    if (fields.includes(field) === lost) return false;
    const next = lost ? [...fields, field] : fields.filter((f) => f !== field);
    if (next.length) missing.set(id, next);
    else missing.delete(id);
    return true;
  }

  function writeSecrets(profile: ClusterProfile): void {
    if (!secrets) return;
    const values = SECRET_FIELDS.map((field) => [field, profile[field]] as const);
    secretWrites = secretWrites.then(async () => {
      const failures: unknown[] = [];
      let changed = false;
      await Promise.all(
        values.map(async ([field, value]) => {
          try {
            await (value
              ? secrets.set(profile.id, field, value)
              : secrets.remove(profile.id, field));
            changed = setMissing(profile.id, field, false) || changed;
          } catch (failure) {
            // A secret that was not kept is gone after a restart; a failed removal loses nothing.
            if (!value) return;
            failures.push(failure);
            changed = setMissing(profile.id, field, true) || changed;
          }
        }),
      );
      if (changed && list.some((p) => p.id === profile.id)) saveList();
      if (failures.length)
        tell({ kind: "not-saved", profileName: profile.name, reason: errorText(failures[0]) });
    });
  }

  function forgetLegacy(profile: ClusterProfile): void {
    const kept = legacy.get(profile.id);
    if (!kept) return;
    for (const field of SECRET_FIELDS) if (kept[field] !== profile[field]) delete kept[field];
    if (!Object.keys(kept).length) legacy.delete(profile.id);
  }

  // Joins the stored secrets back and moves secrets found in old records into the store.
  async function hydrate(): Promise<void> {
    if (!secrets) return;
    let changed = false;
    const unread = new Set<string>();
    let reason = "";
    await Promise.all(
      list.map(async (profile) => {
        const carried = legacy.get(profile.id) ?? {};
        for (const field of SECRET_FIELDS) {
          const value = carried[field];
          try {
            if (value !== undefined) {
              await secrets.set(profile.id, field, value);
              delete carried[field];
              changed = true;
            } else {
              const stored = await secrets.get(profile.id, field);
              const current = list.find((p) => p.id === profile.id);
              if (stored && current && current[field] === "") {
                current[field] = stored;
                changed = setMissing(profile.id, field, false) || changed;
              }
            }
          } catch (failure) {
            // An old record's secret stays where it was; a stored one is unknown until asked for.
            if (value === undefined && usedSecrets(profile).includes(field)) {
              unread.add(profile.name);
              reason = errorText(failure);
              setMissing(profile.id, field, true);
            }
          }
        }
        if (!Object.keys(carried).length) legacy.delete(profile.id);
      }),
    );
    if (changed) saveList();
    if (unread.size) tell({ kind: "not-read", profileNames: [...unread], reason });
  }

  const ready = hydrate();

  return {
    /** Profiles in order of creation; edits keep their place. */
    list,
    /** Settles once stored secrets have been joined back (at once in a browser). */
    ready,

    create(fields: ProfileForm): ClusterProfile {
      const profile = { id: newProfileId(), createdAt: Date.now(), ...fields } as ClusterProfile;
      list.push(profile);
      saveList();
      writeSecrets(profile);
      return list[list.length - 1];
    },

    update(id: string, fields: Partial<ProfileForm>): void {
      const index = list.findIndex((p) => p.id === id);
      if (index < 0) return;
      const profile = { ...list[index], ...fields, id } as ClusterProfile;
      list.splice(index, 1, profile);
      forgetLegacy(profile);
      saveList();
      writeSecrets(profile);
    },

    remove(id: string): void {
      const index = list.findIndex((p) => p.id === id);
      if (index < 0) return;
      list.splice(index, 1);
      legacy.delete(id);
      missing.delete(id);
      saveList();
      if (secrets) {
        secretWrites = secretWrites.then(() =>
          Promise.all(SECRET_FIELDS.map((field) => secrets.remove(id, field).catch(() => {}))),
        );
      }
    },

    /**
     * The secrets a connection with this profile needs but the page does not hold, because the
     * secret store refused to keep them or could not give them back: ask the user for these.
     */
    missingSecrets(profile: ClusterProfile): SecretField[] {
      const lost = missing.get(profile.id) ?? [];
      return usedSecrets(profile).filter((field) => lost.includes(field) && profile[field] === "");
    },

    /** Settles when every secret write so far has been attempted (for tests and shutdown). */
    flushed(): Promise<unknown> {
      return secretWrites;
    },
  };
}

export type ClusterStore = ReturnType<typeof createClusterStore>;

export const clusterStore: ClusterStore = createClusterStore();
