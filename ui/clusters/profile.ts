import type { ClusterConnection } from "../backend/types";

export const SECURITY_PROTOCOLS = ["PLAINTEXT", "SASL_PLAINTEXT", "SSL", "SASL_SSL"] as const;
export const SASL_MECHANISMS = ["PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"] as const;

/** Fields kept out of local storage; they live in the shell's secret store. */
export const SECRET_FIELDS = ["saslPassword", "sslTruststorePassword", "sslKeystorePassword"] as const;
export type SecretField = (typeof SECRET_FIELDS)[number];

/** A saved connection profile. Every field is kept whatever the protocol. */
export interface ClusterProfile extends ClusterConnection {
  id: string;
  createdAt: number;
  name: string;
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
  };
}

export function usesSasl(protocol: string): boolean {
  return protocol === "SASL_PLAINTEXT" || protocol === "SASL_SSL";
}

export function usesSsl(protocol: string): boolean {
  return protocol === "SSL" || protocol === "SASL_SSL";
}

/** The nine connection members of a profile, secrets included; null for no profile. */
export function clusterPayload(profile: ClusterProfile | null | undefined): ClusterConnection | null {
  if (!profile) return null;
  return {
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
}

/** A random UUID, or the time in base 36 and up to six random base-36 digits. */
export function newProfileId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}
