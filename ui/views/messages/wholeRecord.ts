import { api, type MessageRecord } from "../../backend";
import type { ClusterProfile } from "../../clusters";

/**
 * The record as the user should see and copy it: a list entry that carries only a preview of
 * a long value is fetched whole by its address; any other entry is already whole.
 */
export async function wholeRecord(
  profile: ClusterProfile,
  topic: string,
  row: MessageRecord,
): Promise<MessageRecord> {
  if (!row.valueTruncated) return row;
  return api.wholeRecord(profile, { topic, partition: row.partition, offset: row.offset });
}
