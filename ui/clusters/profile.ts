import type { ClusterConnection, SchemaRegistryConnection } from "../backend/types";

export const SECURITY_PROTOCOLS = ["PLAINTEXT", "SASL_PLAINTEXT", "SSL", "SASL_SSL"] as const;
export const SASL_MECHANISMS = ["PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"] as const;

/** Fields kept out of local storage; they live in the shell's secret store. */
export const SECRET_FIELDS = [
  "saslPassword",
  "sslTruststorePassword",
  "sslKeystorePassword",
  "schemaRegistryPassword",
  "schemaRegistryTruststorePassword",
] as const;
export type SecretField = (typeof SECRET_FIELDS)[number];

/** A saved connection profile. Every field is kept whatever the protocol. */
export interface ClusterProfile extends ClusterConnection {
  id: string;
  createdAt: number;
  name: string;
  /** Profiles saved before this existed have none and stay writable. */
  readOnly?: boolean;
  /** The schema registry that keys and values written with a schema are read through; empty: none. */
  schemaRegistryUrl?: string;
  schemaRegistryUsername?: string;
  schemaRegistryPassword?: string;
  schemaRegistryTruststoreLocation?: string;
  schemaRegistryTruststorePassword?: string;
}

/** The editable copy of a profile; `id` and `createdAt` only in edit mode. */
export type ProfileForm = Omit<ClusterProfile, "id" | "createdAt"> & {
  id?: string;
  createdAt?: number;
};

export function newProfileForm(): ProfileForm {
  return {
    name: "",
    bootstrapServers: "",
    securityProtocol: "PLAINTEXT",
    saslMechanism: "PLAIN",
    saslUsername: "",
    saslPassword: "",
    sslTruststoreLocation: "",
    sslTruststorePassword: "",
    sslKeystoreLocation: "",
    sslKeystorePassword: "",
    readOnly: false,
    schemaRegistryUrl: "",
    schemaRegistryUsername: "",
    schemaRegistryPassword: "",
    schemaRegistryTruststoreLocation: "",
    schemaRegistryTruststorePassword: "",
  };
}

/** The registry part of a connection; null when the profile names no registry. */
export function schemaRegistryPayload(
  profile: Partial<ClusterProfile> | null | undefined,
): SchemaRegistryConnection | null {
  const url = profile?.schemaRegistryUrl?.trim() ?? "";
  if (!profile || !url) return null;
  return {
    url,
    username: profile.schemaRegistryUsername ?? "",
    password: profile.schemaRegistryPassword ?? "",
    truststoreLocation: profile.schemaRegistryTruststoreLocation ?? "",
    truststorePassword: profile.schemaRegistryTruststorePassword ?? "",
  };
}

export function isReadOnly(profile: ClusterProfile | null | undefined): boolean {
  return profile?.readOnly === true;
}

export function usesSasl(protocol: string): boolean {
  return protocol === "SASL_PLAINTEXT" || protocol === "SASL_SSL";
}

export function usesSsl(protocol: string): boolean {
  return protocol === "SSL" || protocol === "SASL_SSL";
}

/**
 * The nine connection members of a profile, secrets included, `readOnly` when set and
 * `schemaRegistry` when the profile names one; null for no profile.
 */
export function clusterPayload(
  profile: ClusterProfile | null | undefined,
): ClusterConnection | null {
  if (!profile) return null;
  const connection: ClusterConnection = {
    bootstrapServers: profile.bootstrapServers,
    securityProtocol: profile.securityProtocol,
    saslMechanism: profile.saslMechanism,
    saslUsername: profile.saslUsername,
    saslPassword: profile.saslPassword,
    sslTruststoreLocation: profile.sslTruststoreLocation,
    sslTruststorePassword: profile.sslTruststorePassword,
    sslKeystoreLocation: profile.sslKeystoreLocation,
    sslKeystorePassword: profile.sslKeystorePassword,
  };
  // Only when set, so a writable profile's requests stay exactly what they were.
  if (isReadOnly(profile)) connection.readOnly = true;
  const registry = schemaRegistryPayload(profile);
  if (registry) connection.schemaRegistry = registry;
  return connection;
}

/** A random UUID, or the time in base 36 and up to six random base-36 digits. */
export function newProfileId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}
