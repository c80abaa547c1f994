import type { ClusterConnection } from "../backend/types";

export const SECURITY_PROTOCOLS = ["PLAINTEXT", "SASL_PLAINTEXT", "SSL", "SASL_SSL"] as const;
export const SASL_MECHANISMS = ["PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"] as const;

/** Fields kept out of local storage; they live in the shell's secret store. */
export const SECRET_FIELDS = [
  "saslPassword",
  "sslTruststorePassword",
  "sslKeystorePassword",
] as const;
export type SecretField = (typeof SECRET_FIELDS)[number];

/** A saved connection profile. Every field is kept whatever the protocol. */
export interface ClusterProfile extends ClusterConnection {
  id: string;
  createdAt: number;
  name: string;
  /** Profiles saved before this existed have none and stay writable. */
  readOnly?: boolean;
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

/** The nine connection members of a profile, secrets included, and `readOnly` when set; null for no profile. */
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
  return connection;
}

/** A random UUID, or the time in base 36 and up to six random base-36 digits. */
export function newProfileId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}
