import type { ClusterProfile } from "../clusters/profile";

/** Profiles whose name or bootstrap servers contain the trimmed, lower-cased query; store order. */
export function filterProfiles<T extends Pick<ClusterProfile, "name" | "bootstrapServers">>(
  profiles: readonly T[],
  search: string,
): T[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...profiles];
  return profiles.filter(
    (p) => p.name.toLowerCase().includes(query) || p.bootstrapServers.toLowerCase().includes(query),
  );
}
