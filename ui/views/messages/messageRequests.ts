import type { MessageQuery, MessageRecord, SchemaChoice, WithoutCluster } from "../../backend";
import { parseHeaders } from "./headerParsing";
import type { TextKey } from "../../i18n";

/**
 * Where a read starts: the first or last `limit` records of each partition, from a time or an
 * offset to the end, or the whole topic.
 */
export type ReadPosition = "earliest" | "latest" | "timestamp" | "offset" | "whole";

export interface QueryForm {
  topic: string;
  /** The empty string means all partitions. */
  partition: number | "";
  position: ReadPosition;
  /** Records per partition, for "earliest" and "latest". */
  limit: number | null;
  startTime: number | null;
  /** Only for "offset": where each chosen partition starts. */
  startOffset?: number | null;
}

/** Missing input for a query, as the key of the warning to show; null when complete. */
export function missingQueryInput(form: QueryForm): TextKey | null {
  if (!form.topic) return "messages.selectTopicFirst";
  if (form.position === "timestamp" && typeof form.startTime !== "number")
    return "messages.timestampPlaceholder";
  if (form.position === "offset" && typeof form.startOffset !== "number")
    return "search.offsetMissing";
  return null;
}

/** The positions a plain query reads from; "offset" reads go through the streamed search. */
export type QueryPosition = MessageQuery["position"];

/** The query body, apart from the cluster. */
export function queryBody(
  form: QueryForm & { position: QueryPosition },
): WithoutCluster<MessageQuery> {
  return {
    topic: form.topic,
    partition: form.partition === "" ? null : form.partition,
    position: form.position,
    timestamp: form.position === "timestamp" ? form.startTime : null,
    limit: form.limit,
  };
}

export interface ProduceForm {
  topic: string;
  partition: number | null | undefined;
  key: string;
  value: string;
  /** Send no value at all (a tombstone on a compacted topic) instead of `value`. */
  nullValue: boolean;
  headers: string;
  /** A registry subject for the key or value: the text is then JSON for its schema. */
  keySubject: string;
  keyVersion: number | null | undefined;
  valueSubject: string;
  valueVersion: number | null | undefined;
}

export function freshProduceForm(topic: string): ProduceForm {
  return {
    topic,
    partition: null,
    key: "",
    value: "",
    nullValue: false,
    headers: "",
    keySubject: "",
    keyVersion: null,
    valueSubject: "",
    valueVersion: null,
  };
}

function schemaChoice(
  subject: string,
  version: number | null | undefined,
): SchemaChoice | undefined {
  const name = subject.trim();
  if (!name) return undefined;
  return typeof version === "number" ? { subject: name, version } : { subject: name };
}

/** A produce form filled from a shown record, to send it again. */
export function produceFormFrom(topic: string, record: MessageRecord): ProduceForm {
  const headers = Object.entries(record.headers ?? {})
    .map(([name, value]) => `${name}=${value ?? ""}`)
    .join("\n");
  // A decoded key or value is sent again as its JSON with the schema it was written with.
  const key = record.keyDecoding;
  const value = record.valueDecoding;
  const keyWithSchema = key?.decoded !== undefined && !!key.subject;
  const valueWithSchema = value?.decoded !== undefined && !!value.subject;
  return {
    topic,
    partition: record.partition,
    key: keyWithSchema ? (key.decoded ?? "") : (record.key ?? ""),
    value: valueWithSchema ? (value.decoded ?? "") : (record.value ?? ""),
    nullValue: record.value === null,
    headers,
    keySubject: keyWithSchema ? (key.subject ?? "") : "",
    keyVersion: keyWithSchema ? (key.version ?? null) : null,
    valueSubject: valueWithSchema ? (value.subject ?? "") : "",
    valueVersion: valueWithSchema ? (value.version ?? null) : null,
  };
}

/**
 * The produce body, apart from the cluster: an empty key is a null key, never "". An empty
 * value stays zero bytes; only `nullValue` sends a null one.
 */
export function produceBody(form: ProduceForm) {
  const keySchema = form.key === "" ? undefined : schemaChoice(form.keySubject, form.keyVersion);
  const valueSchema = form.nullValue
    ? undefined
    : schemaChoice(form.valueSubject, form.valueVersion);
  return {
    topic: form.topic,
    partition: typeof form.partition === "number" ? form.partition : null,
    key: form.key === "" ? null : form.key,
    value: form.nullValue ? null : form.value,
    headers: parseHeaders(form.headers),
    ...(keySchema ? { keySchema } : {}),
    ...(valueSchema ? { valueSchema } : {}),
  };
}
