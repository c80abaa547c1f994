import { backendRequest, type ClusterConnection, type MessageRecord } from "../../backend";

/**
 * The record as the user should see and copy it: a list entry that carries only a preview of
 * a long value is fetched whole by its address; any other entry is already whole.
 */
export async function wholeRecord(
  cluster: ClusterConnection | null,
  topic: string,
  row: MessageRecord,
): Promise<MessageRecord> {
  if (!row.valueTruncated) return row;
  return backendRequest<MessageRecord>("/api/messages/record", {
    method: "POST",
    body: { cluster, topic, partition: row.partition, offset: row.offset },
  });
}
