export { clusterStore, createClusterStore, CLUSTERS_KEY } from "./store";
export type { ClusterStore } from "./store";
export {
  clusterPayload,
  isReadOnly,
  newProfileForm,
  newProfileId,
  usesSasl,
  usesSsl,
  SECURITY_PROTOCOLS,
  SASL_MECHANISMS,
  SECRET_FIELDS,
} from "./profile";
export type { ClusterProfile, ProfileForm, SecretField } from "./profile";
