import { beforeEach, describe, expect, it } from "vitest";
import { clusterPayload, newProfileForm, type ClusterProfile, type SecretField } from "./profile";
import type { SecretStore } from "./secrets";
import { askForMissingSecrets } from "./askSecrets";
import { CLUSTERS_KEY, createClusterStore, type SecretTrouble } from "./store";

// Stands in for the shell's credential store: a map, optionally refusing every call.
function memorySecrets(failing = false) {
  const entries = new Map<string, string>();
  const guard = () => {
    if (failing) throw "Secret store unavailable: no Secret Service";
  };
  const store: SecretStore = {
    async get(id, field) {
      guard();
      return entries.get(`${id}/${field}`) ?? null;
    },
    async set(id, field, value) {
      guard();
      entries.set(`${id}/${field}`, value);
    },
    async remove(id, field) {
      guard();
      entries.delete(`${id}/${field}`);
    },
  };
  return { store, entries };
}

const stored = () =>
  JSON.parse(localStorage.getItem(CLUSTERS_KEY) ?? "null") as Record<string, unknown>[];
const secretFieldsIn = (records: Record<string, unknown>[]) =>
  records.flatMap((r) =>
    ["saslPassword", "sslTruststorePassword", "sslKeystorePassword"].filter((f) => f in r),
  );

const form = (fields: Partial<ClusterProfile> = {}) => ({
  ...newProfileForm(),
  name: "dev",
  bootstrapServers: "localhost:9092",
  ...fields,
});

beforeEach(() => localStorage.clear());

describe("clusterStore", () => {
  it.each([
    ["missing", null],
    ["not JSON", "{oops"],
    ["not a list", '{"a":1}'],
  ])("starts empty when the stored list is %s", (_name, text) => {
    if (text !== null) localStorage.setItem(CLUSTERS_KEY, text);
    expect(createClusterStore({ secrets: null }).list).toEqual([]);
  });

  it("writes profiles without secrets and keeps the secrets in the secret store", async () => {
    const secrets = memorySecrets();
    const store = createClusterStore({ secrets: secrets.store });
    const created = store.create(
      form({ securityProtocol: "SASL_SSL", saslPassword: "pw", sslKeystorePassword: "ks" }),
    );
    await store.flushed();
    expect(secretFieldsIn(stored())).toEqual([]);
    expect(stored()[0]).toMatchObject({
      id: created.id,
      name: "dev",
      securityProtocol: "SASL_SSL",
    });
    expect(secrets.entries.get(`${created.id}/saslPassword`)).toBe("pw");
    expect(secrets.entries.get(`${created.id}/sslKeystorePassword`)).toBe("ks");

    // A restart joins the secrets back by profile id.
    const again = createClusterStore({ secrets: secrets.store });
    await again.ready;
    expect(again.list[0].saslPassword).toBe("pw");
    expect(clusterPayload(again.list[0])?.sslKeystorePassword).toBe("ks");
  });

  it("moves a secret found in an old record into the secret store without losing it", async () => {
    localStorage.setItem(
      CLUSTERS_KEY,
      JSON.stringify([{ ...form(), id: "p1", createdAt: 5, saslPassword: "old" }]),
    );
    const secrets = memorySecrets();
    const store = createClusterStore({ secrets: secrets.store });
    expect(store.list[0].saslPassword).toBe("old");
    await store.ready;
    expect(secrets.entries.get("p1/saslPassword")).toBe("old");
    expect(secretFieldsIn(stored())).toEqual([]);
  });

  it("leaves an old record's secret where it is while no store can take it", async () => {
    localStorage.setItem(
      CLUSTERS_KEY,
      JSON.stringify([{ ...form(), id: "p1", createdAt: 5, saslPassword: "old" }]),
    );
    const store = createClusterStore({ secrets: memorySecrets(true).store });
    await store.ready;
    store.update("p1", { name: "renamed" });
    await store.flushed();
    expect(stored()[0]).toMatchObject({ name: "renamed", saslPassword: "old" });
    // A new password never reaches local storage, even then.
    store.update("p1", { saslPassword: "new" });
    expect(secretFieldsIn(stored())).toEqual([]);
    expect(store.list[0].saslPassword).toBe("new");
  });

  it("in a browser keeps secrets in memory only", () => {
    const store = createClusterStore({ secrets: null });
    store.create(form({ saslPassword: "pw" }));
    expect(store.list[0].saslPassword).toBe("pw");
    expect(secretFieldsIn(stored())).toEqual([]);
  });

  it("update keeps place, id and createdAt; remove closes the gap and deletes the secrets", async () => {
    const secrets = memorySecrets();
    const store = createClusterStore({ secrets: secrets.store });
    const [a, b, c] = ["a", "b", "c"].map((name) =>
      store.create(form({ name, saslPassword: `${name}-pw` })),
    );
    store.update(b.id, { ...form({ name: "B" }), id: "ignored", createdAt: 1 } as never);
    expect(store.list.map((p) => [p.name, p.id])).toEqual([
      ["a", a.id],
      ["B", b.id],
      ["c", c.id],
    ]);
    expect(store.list[1].createdAt).toBe(1); // given fields overlay the old ones; only id is forced
    store.remove(a.id);
    store.remove("no-such-id");
    await store.flushed();
    expect(stored().map((p) => p.name)).toEqual(["B", "c"]);
    expect([...secrets.entries.keys()].some((k) => k.startsWith(a.id))).toBe(false);
    expect(secrets.entries.get(`${b.id}/saslPassword`)).toBeUndefined(); // the edit emptied it
  });
});

describe("a stored profile after a reload", () => {
  // Every field set to something other than its default, so a field the loading drops shows.
  const everyField: Partial<ClusterProfile> = {
    name: "prod",
    bootstrapServers: "kafka-1:9093,kafka-2:9093",
    securityProtocol: "SASL_SSL",
    saslMechanism: "SCRAM-SHA-512",
    saslUsername: "ops",
    saslPassword: "sasl-pw",
    sslTruststoreLocation: "/etc/kafka/trust.p12",
    sslTruststorePassword: "trust-pw",
    sslKeystoreLocation: "/etc/kafka/client.p12",
    sslKeystorePassword: "key-pw",
    readOnly: true,
    schemaRegistryUrl: "https://registry:8081",
    schemaRegistryUsername: "reader",
    schemaRegistryPassword: "registry-pw",
    schemaRegistryTruststoreLocation: "/etc/kafka/registry-trust.pem",
    schemaRegistryTruststorePassword: "registry-trust-pw",
  };

  it("keeps every field, the read-only flag included", async () => {
    expect(Object.keys(everyField).sort()).toEqual(Object.keys(newProfileForm()).sort());
    const secrets = memorySecrets();
    const first = createClusterStore({ secrets: secrets.store });
    const created = first.create(form(everyField));
    await first.flushed();
    const reloaded = createClusterStore({ secrets: secrets.store });
    await reloaded.ready;
    expect({ ...reloaded.list[0] }).toEqual({ ...created });
    expect(clusterPayload(reloaded.list[0])?.readOnly).toBe(true);
    expect(clusterPayload(reloaded.list[0])?.schemaRegistry).toEqual({
      url: "https://registry:8081",
      username: "reader",
      password: "registry-pw",
      truststoreLocation: "/etc/kafka/registry-trust.pem",
      truststorePassword: "registry-trust-pw",
    });
    // The registry's passwords are secrets like the cluster's: never in local storage.
    const stored = localStorage.getItem(CLUSTERS_KEY) ?? "";
    expect(stored).toContain("https://registry:8081");
    expect(stored).not.toContain("registry-pw");
    expect(stored).not.toContain("registry-trust-pw");
  });

  it.each([
    ["true", true, true],
    ["false", false, false],
    ["absent (saved before the switch existed)", false, undefined],
    ["a string", true, "true"],
    ["a number", true, 0],
    ["null", true, null],
  ])("a readOnly flag that is %s loads as read-only: %s", (_name, readOnly, flag) => {
    const record: Record<string, unknown> = { id: "p1", createdAt: 1, name: "prod" };
    if (flag !== undefined) record.readOnly = flag;
    localStorage.setItem(CLUSTERS_KEY, JSON.stringify([record]));
    expect(createClusterStore({ secrets: null }).list[0].readOnly).toBe(readOnly);
  });
});

describe("a secret store that fails", () => {
  // A store whose calls of one kind fail as the shell reports it (a locked keyring, a cancelled prompt).
  function breaking(kind: "set" | "get") {
    const memory = memorySecrets();
    const store: SecretStore = {
      ...memory.store,
      [kind]: async () => {
        throw "Secret store unavailable: the keyring is locked";
      },
    };
    return { store, entries: memory.entries };
  }

  it("tells the user at once when a password is not kept, and asks for it after a restart", async () => {
    const told: SecretTrouble[] = [];
    const store = createClusterStore({
      secrets: breaking("set").store,
      onSecretTrouble: (t) => told.push(t),
    });
    const created = store.create(
      form({ name: "prod", securityProtocol: "SASL_PLAINTEXT", saslPassword: "pw" }),
    );
    await store.flushed();
    expect(told).toEqual([
      {
        kind: "not-saved",
        profileName: "prod",
        reason: "Secret store unavailable: the keyring is locked",
      },
    ]);
    expect(stored()[0]).toMatchObject({ missingSecrets: ["saslPassword"] });
    expect(secretFieldsIn(stored())).toEqual([]);
    expect(store.missingSecrets(created)).toEqual([]); // still held in memory in this session

    const working = memorySecrets();
    const restarted = createClusterStore({
      secrets: working.store,
      onSecretTrouble: (t) => told.push(t),
    });
    await restarted.ready;
    expect(restarted.missingSecrets(restarted.list[0])).toEqual(["saslPassword"]);

    // The password given at the next connection is kept, and the mark goes.
    const asked: string[] = [];
    await askForMissingSecrets(
      restarted,
      restarted.list[0],
      async (_p, label) => (asked.push(label), "pw2"),
    );
    await restarted.flushed();
    expect(asked).toHaveLength(1);
    expect(restarted.list[0].saslPassword).toBe("pw2");
    expect(working.entries.get(`${created.id}/saslPassword`)).toBe("pw2");
    expect(restarted.missingSecrets(restarted.list[0])).toEqual([]);
    expect(stored()[0]).not.toHaveProperty("missingSecrets");
    expect(told).toHaveLength(1);
  });

  it("tells the user when stored passwords cannot be read, and marks only the secrets a profile uses", async () => {
    const secrets = breaking("get");
    localStorage.setItem(
      CLUSTERS_KEY,
      JSON.stringify([
        {
          ...form({ name: "sasl", securityProtocol: "SASL_SSL", sslTruststoreLocation: "/ca.p12" }),
          id: "a",
          createdAt: 1,
        },
        { ...form({ name: "plain" }), id: "b", createdAt: 2 },
      ]),
    );
    const told: SecretTrouble[] = [];
    const store = createClusterStore({
      secrets: secrets.store,
      onSecretTrouble: (t) => told.push(t),
    });
    await store.ready;
    expect(told).toEqual([
      {
        kind: "not-read",
        profileNames: ["sasl"],
        reason: "Secret store unavailable: the keyring is locked",
      },
    ]);
    expect(store.missingSecrets(store.list[0])).toEqual(["saslPassword", "sslTruststorePassword"]);
    expect(store.missingSecrets(store.list[1])).toEqual([]);

    // A cancelled question changes nothing; the connection goes ahead as it is.
    await askForMissingSecrets(store, store.list[0], async () => null);
    expect(store.list[0].saslPassword).toBe("");
    expect(store.missingSecrets(store.list[0])).toHaveLength(2);
  });
});

describe("clusterPayload", () => {
  it("copies exactly the nine connection members, secrets included, for every protocol", () => {
    const profile = {
      id: "i",
      createdAt: 1,
      ...form({ saslPassword: "pw", sslTruststoreLocation: "/t.jks" }),
    };
    expect(Object.keys(clusterPayload(profile) ?? {})).toEqual([
      "bootstrapServers",
      "securityProtocol",
      "saslMechanism",
      "saslUsername",
      "saslPassword",
      "sslTruststoreLocation",
      "sslTruststorePassword",
      "sslKeystoreLocation",
      "sslKeystorePassword",
    ] satisfies (keyof ClusterProfile | SecretField)[]);
    expect(clusterPayload(profile)).toMatchObject({
      saslMechanism: "PLAIN",
      saslPassword: "pw",
      sslTruststoreLocation: "/t.jks",
    });
    expect(clusterPayload(null)).toBeNull();
  });

  it("adds readOnly only for a read-only profile, so other profiles send what they always sent", () => {
    const profile = { id: "i", createdAt: 1, ...form({}) };
    expect(clusterPayload({ ...profile, readOnly: true })?.readOnly).toBe(true);
    for (const readOnly of [false, undefined]) {
      expect(clusterPayload({ ...profile, readOnly })).not.toHaveProperty("readOnly");
    }
  });
});
