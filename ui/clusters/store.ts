import { reactive } from "vue";
import { readStored, writeStored } from "../preferences";
import {
  SECRET_FIELDS,
  newProfileForm,
  newProfileId,
  type ClusterProfile,
  type ProfileForm,
  type SecretField,
} from "./profile";
import { defaultSecretStore, type SecretStore } from "./secrets";

export const CLUSTERS_KEY = "ravlin.clusters.v1";

type LegacySecrets = Partial<Record<SecretField, string>>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A stored record with every field present; non-string fields fall back to the defaults. */
function normalise(raw: Record<string, unknown>): ClusterProfile {
  const profile: ClusterProfile = {
    id: typeof raw.id === "string" && raw.id ? raw.id : newProfileId(),
    createdAt: typeof raw.createdAt === "number" ? raw.createdAt : Date.now(),
    ...newProfileForm(),
  };
  const fields = profile as unknown as Record<string, unknown>;
  for (const field of Object.keys(newProfileForm())) {
    if (typeof raw[field] === "string") fields[field] = raw[field];
  }
  return profile;
}

/**
 * The JSON written to local storage: every profile without its secrets. A secret that an
 * older record carried in the clear stays in that record until the secret store has taken it,
 * so that no value is lost; no other secret is ever written.
 */
export function storedText(list: ClusterProfile[], legacy: Map<string, LegacySecrets>): string {
  return JSON.stringify(
    list.map((profile) => {
      const record: Record<string, unknown> = { ...profile };
      const kept = legacy.get(profile.id) ?? {};
      for (const field of SECRET_FIELDS) {
        if (kept[field] !== undefined && kept[field] === profile[field]) record[field] = kept[field];
        else delete record[field];
      }
      return record;
    }),
  );
}

function readList(key: string): { list: ClusterProfile[]; legacy: Map<string, LegacySecrets> } {
  const legacy = new Map<string, LegacySecrets>();
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(readStored(key, "[]"));
  } catch {
    parsed = null;
  }
  if (!Array.isArray(parsed)) return { list: [], legacy };
  const list = parsed.filter(isRecord).map((raw) => {
    const profile = normalise(raw);
    const carried: LegacySecrets = {};
    for (const field of SECRET_FIELDS) {
      if (typeof raw[field] === "string" && raw[field] !== "") carried[field] = raw[field] as string;
    }
    if (Object.keys(carried).length) legacy.set(profile.id, carried);
    return profile;
  });
  return { list, legacy };
}

export function createClusterStore(options: { key?: string; secrets?: SecretStore | null } = {}) {
  const key = options.key ?? CLUSTERS_KEY;
  const secrets = options.secrets === undefined ? defaultSecretStore() : options.secrets;
  const loaded = readList(key);
  const list = reactive<ClusterProfile[]>(loaded.list);
  const legacy = loaded.legacy;
  // Secret writes run one after another so that a later change never loses to an earlier one.
  let secretWrites: Promise<unknown> = Promise.resolve();

  function saveList(): void {
    writeStored(key, storedText(list, legacy));
  }

  function writeSecrets(profile: ClusterProfile): void {
    if (!secrets) return;
    const values = SECRET_FIELDS.map((field) => [field, profile[field]] as const);
    secretWrites = secretWrites.then(() =>
      Promise.all(
        values.map(([field, value]) =>
          (value ? secrets.set(profile.id, field, value) : secrets.remove(profile.id, field)).catch(() => {}),
        ),
      ),
    );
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
    let migrated = false;
    await Promise.all(
      list.map(async (profile) => {
        const carried = legacy.get(profile.id) ?? {};
        for (const field of SECRET_FIELDS) {
          const value = carried[field];
          try {
            if (value !== undefined) {
              await secrets.set(profile.id, field, value);
              delete carried[field];
              migrated = true;
            } else {
              const stored = await secrets.get(profile.id, field);
              const current = list.find((p) => p.id === profile.id);
              if (stored && current && current[field] === "") current[field] = stored;
            }
          } catch {
            /* store unavailable: the secret stays where it was */
          }
        }
        if (!Object.keys(carried).length) legacy.delete(profile.id);
      }),
    );
    if (migrated) saveList();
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
      saveList();
      if (secrets) {
        secretWrites = secretWrites.then(() =>
          Promise.all(SECRET_FIELDS.map((field) => secrets.remove(id, field).catch(() => {}))),
        );
      }
    },

    /** Settles when every secret write so far has been attempted (for tests and shutdown). */
    flushed(): Promise<unknown> {
      return secretWrites;
    },
  };
}

export type ClusterStore = ReturnType<typeof createClusterStore>;

export const clusterStore: ClusterStore = createClusterStore();
