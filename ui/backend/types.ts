// Wire records of the shell's BackendStatus and of the backend's HTTP JSON API.

/** Answer of backend_status / backend_start / backend_stop, or a record the page made itself. */
export interface BackendStatus {
  running?: boolean;
  ready: boolean;
  pid?: number | null;
  port?: number | null;
  base_url?: string | null;
  jar_path?: string | null;
  jar_exists?: boolean;
  java_path?: string | null;
  token?: string | null;
  message?: string | null;
  [extra: string]: unknown;
}

export interface ErrorBody {
  /** The backend's sentence, in English. */
  error: string;
  /** A stable name of the failure ("topic_not_found"); the page words the codes it knows. */
  code?: string;
  /** The values the failure names. */
  topic?: string;
  group?: string;
  partition?: number;
  offset?: number;
  /** The bootstrap servers of the cluster concerned. */
  broker?: string;
  /** An export's folder or file, and the system's own account of why it failed there. */
  path?: string;
  reason?: string;
}

/** The nine connection members; all are always present as strings. */
export interface ClusterConnection {
  bootstrapServers: string;
  securityProtocol: string;
  saslMechanism: string;
  saslUsername: string;
  saslPassword: string;
  sslTruststoreLocation: string;
  sslTruststorePassword: string;
  sslKeystoreLocation: string;
  sslKeystorePassword: string;
  /** Sent only when true: the backend then refuses every change. */
  readOnly?: boolean;
  /** Sent only when the profile names a registry. */
  schemaRegistry?: SchemaRegistryConnection;
}

export interface SchemaRegistryConnection {
  url: string;
  username: string;
  password: string;
  truststoreLocation: string;
  truststorePassword: string;
}

/** Answer of /api/registry/test. */
export interface RegistryTestResult extends Partial<ErrorBody> {
  ok: boolean;
  url?: string;
  subjects?: number;
  elapsedMs?: number;
}

/** How a key or value in the registry's framing was read. */
export interface RecordDecoding {
  schemaId: number;
  format?: string;
  subject?: string;
  version?: number;
  /** The decoded JSON as text (numbers exact); absent when it could not be decoded, then `error` says why. */
  decoded?: string;
  /** The format's own JSON when `decoded` shows some values as people read them (Avro timestamps, dates, decimals). */
  rawDecoded?: string;
  error?: string;
}

/** Body of /api/cluster/test: the profile form, flat. */
export interface ClusterTestRequest extends ClusterConnection {
  name: string;
  id?: string;
  createdAt?: number;
}

export interface ClusterTestResult extends Partial<ErrorBody> {
  ok: boolean;
  clusterId?: string;
  controller?: string | number | null;
  nodeCount?: number;
}

export interface ClusterStats {
  brokers?: number;
  topics?: number;
  partitions?: number;
  replicas?: number;
  messages?: number;
  groups?: number;
  underReplicated?: number;
  offline?: number;
}

export interface BrokerInfo {
  id: number;
  host: string;
  port: number;
  rack: string | null;
  controller: boolean;
}

export interface ClusterOverview {
  clusterId: string;
  controller: string | number | null;
  stats: ClusterStats;
  brokers: BrokerInfo[];
}

export interface TopTopic {
  name: string;
  partitions: number;
  messages: number;
}

export interface ClusterMetrics {
  messages: number;
  groups: number;
  topTopics: TopTopic[];
}

export interface TopicList {
  topics: string[];
}

/** A topic's size for the topic list; `records` is null while a partition has no leader. */
export interface TopicSize {
  topic: string;
  partitions: number;
  records: number | null;
}

export interface TopicSizeList {
  topics: TopicSize[];
}

export interface TopicDescribeRequest {
  cluster: ClusterConnection;
  topic: string;
}

export interface PartitionInfo {
  partition: number;
  leader: number;
  replicas: number[];
  isr: number[];
  earliest: number;
  latest: number;
}

export interface TopicDescription {
  topic: string;
  partitions: PartitionInfo[];
  configs: Record<string, string>;
}

export type ReadPosition = "earliest" | "latest" | "timestamp";

export interface MessageQuery {
  cluster: ClusterConnection;
  topic: string;
  partition: number | null;
  position: ReadPosition;
  timestamp: number | null;
  limit: number | null;
  /** When true, values longer than the backend's preview bound come cut (see `valueTruncated`). */
  preview?: boolean;
  /** When true, a key or value that is not UTF-8 comes as `keyBase64`/`valueBase64` alone. */
  base64Only?: boolean;
}

export interface MessageRecord {
  partition: number;
  offset: number;
  timestamp: number;
  key: string | null;
  value: string | null;
  headers?: Record<string, string>;
  /** Present when the key's bytes are not valid UTF-8: the exact bytes, Base64. */
  keyBase64?: string;
  /** Present when the value's bytes are not valid UTF-8: the exact bytes, Base64. */
  valueBase64?: string;
  /** Header values whose bytes are not valid UTF-8, by header key: the exact bytes, Base64. */
  headersBase64?: Record<string, string>;
  /** Every header in the record's order, a repeated key included (`headers` keeps its last). */
  headerList?: MessageHeader[];
  /** Present (true) when `value` holds only the first bytes of the value; fetch the record whole. */
  valueTruncated?: boolean;
  /** With `valueTruncated`: the whole value's length in bytes. */
  valueSize?: number;
  /** Present when the key is in the registry's framing and the connection has a registry. */
  keyDecoding?: RecordDecoding;
  /** Present when the value is in the registry's framing and the connection has a registry. */
  valueDecoding?: RecordDecoding;
  /** Present in the matches of a read of several topics: the record's topic. */
  topic?: string;
  /** Present in a trace's matches: "key", "header", "header:<name>" or "json:<path>". */
  matchedBy?: string;
}

/** One record header; the Base64 members carry the exact bytes of a part that is not UTF-8. */
export interface MessageHeader {
  key: string;
  value: string | null;
  keyBase64?: string;
  valueBase64?: string;
}

/** Names one record for `/api/messages/record`, which answers it whole as a MessageRecord. */
export interface RecordAddress {
  cluster: ClusterConnection;
  topic: string;
  partition: number;
  offset: number;
}

export interface MessageQueryResult {
  messages: MessageRecord[];
}

export interface ProduceRequest {
  cluster: ClusterConnection;
  topic: string;
  partition: number | null;
  key: string | null;
  /** Null sends a record without a value (a tombstone); "" sends zero bytes. */
  value: string | null;
  headers: Record<string, string>;
  /** Instead of `headers`: every header in order, repeated keys and null values allowed. */
  headerList?: MessageHeader[];
  /** Set: the key (or value) is JSON, written with that subject's schema in the registry's format. */
  keySchema?: SchemaChoice;
  valueSchema?: SchemaChoice;
}

/** A registry subject to produce with; no version is the latest. */
export interface SchemaChoice {
  subject: string;
  version?: number;
}

export interface DeleteRecordsRequest {
  cluster: ClusterConnection;
  topic: string;
  partition: number;
  offset: number;
}

export interface GroupSummary {
  groupId: string;
  state: string;
  /** Live members; absent when they could not be read. */
  members?: number;
  /** Sum of the group's lag; null or absent when it could not be read. */
  totalLag?: number | null;
  /**
   * How old the oldest unconsumed record is, in ms (negative: its time is ahead of the backend's
   * clock); 0 when caught up; absent when it could not be read.
   */
  timeLagMs?: number;
}

/** Which clock a record's time comes from: its producer's, or the broker's when it wrote it. */
export type TimestampType = "create" | "logAppend" | "unknown";

export interface GroupList {
  groups: GroupSummary[];
}

export interface GroupDescribeRequest {
  cluster: ClusterConnection;
  group: string;
}

export interface GroupMember {
  consumerId: string;
  clientId: string;
  host: string;
  assignments: string[];
}

export interface GroupOffset {
  topic: string;
  partition: number;
  committed: number;
  latest: number;
  lag: number;
  /** The first unconsumed record's age and time; absent when caught up or not read. */
  timeLagMs?: number;
  recordTimestamp?: number;
  timestampType?: TimestampType;
}

export interface GroupDescription {
  group: string;
  state: string;
  members: GroupMember[];
  offsets: GroupOffset[];
  totalLag: number;
  /** The worst partition's time lag; 0 when caught up; null when unknown (see timeLagError). */
  timeLagMs?: number | null;
  timestampType?: TimestampType;
  timeLagError?: string;
}

export type TrendState =
  | "collecting"
  | "caughtUp"
  | "catchingUp"
  | "keepingPace"
  | "fallingBehind"
  | "stalled"
  | "noActiveMembers";

/** Rates are records per second over the last samples (a minute at the default interval). */
export interface PartitionTrend {
  topic: string;
  partition: number;
  lag: number;
  consumeRate: number;
  produceRate: number;
  clearInMs: number | null;
}

export interface GroupTrend {
  group: string;
  state: TrendState;
  lag: number;
  consumeRate: number;
  produceRate: number;
  /** How fast the lag grows; negative while it shrinks. */
  lagRate: number;
  /** Catching up: when the slowest lagging partition clears; null when one does not. */
  clearInMs: number | null;
  measuredMs: number;
  intervalMs: number;
  partitions: PartitionTrend[];
  /**
   * The group's lag at each sample, oldest first; `at` is ms since the epoch. `timeLagMs` is the
   * worst partition's time behind, estimated from when the end offsets passed the committed
   * offset; null while that moment is not known.
   */
  history: { at: number; lag: number; members?: number; timeLagMs?: number | null }[];
  /** The same samples per partition, for the partitions with the most lag now. */
  partitionHistory?: PartitionLagHistory[];
  partitionHistoryLeftOut?: number;
  /** Offset resets and member changes, at the first sample that shows them. */
  marks?: TrendMark[];
  sampleError?: string;
}

export interface PartitionLagHistory {
  topic: string;
  partition: number;
  lag: (number | null)[];
  timeLagMs: (number | null)[];
}

export interface TrendMark {
  at: number;
  kind: "reset" | "members";
  members?: number;
}

/** A followed topic: records a second written between each two samples. */
export interface TopicTrend {
  topic: string;
  produceRate: number;
  measuredMs: number;
  intervalMs: number;
  history: { at: number; rate: number | null }[];
  partitions: { partition: number; endOffset: number | null; produceRate: number }[];
  sampleError?: string;
}

export type ResetStrategy = "earliest" | "latest" | "timestamp" | "offset" | "shift";

export interface ResetOffsetsRequest {
  cluster: ClusterConnection;
  group: string;
  strategy: ResetStrategy;
  timestamp: number | null;
  partitions: Record<string, number | null> | null;
  /** Only for "shift": added to each committed offset, kept within the partition's range. */
  shift?: number;
  /** A chosen topic; absent or null for every topic the group has committed offsets for. */
  topic?: string | null;
}

// Topic and consumer-group administration.

export interface ResetPreviewRow {
  topic: string;
  partition: number;
  committed: number | null;
  target: number;
  earliest: number;
  latest: number;
  lagBefore: number | null;
  lagAfter: number;
}

export interface ResetPreview {
  partitions: ResetPreviewRow[];
}

export interface NewTopicRequest {
  cluster: ClusterConnection;
  topic: string;
  partitions: number;
  replicationFactor: number;
  configs: Record<string, string>;
  validateOnly: boolean;
}

export interface TopicCreation {
  topic: string;
  created: boolean;
  collisions: string[];
}

export type ConfigSource = "topic" | "broker" | "default" | "other";

export interface TopicConfigEntry {
  name: string;
  value: string | null;
  source: ConfigSource;
  readOnly: boolean;
  sensitive: boolean;
}

export interface TopicConfigList {
  configs: TopicConfigEntry[];
}

/** A value of null puts the config back to its default. */
export interface ConfigChange {
  name: string;
  value: string | null;
}

// Requests of the typed API module: the body of each endpoint apart from the cluster, which
// the module adds from the profile.

/** What a request body holds besides `cluster`. */
export type WithoutCluster<T> = Omit<T, "cluster">;

/** The answer of a change that reports nothing beyond its success. */
export type EmptyAnswer = Record<string, never>;

/** Where Kafka stored a produced record. */
export interface ProducedRecord {
  partition: number;
  offset: number;
}

export interface AlterConfigsRequest {
  topic: string;
  changes: ConfigChange[];
}

export interface AddPartitionsRequest {
  topic: string;
  /** The topic's new total. */
  partitions: number;
}

export interface DeleteOffsetsRequest {
  group: string;
  topic: string;
}

// Streamed scans: search, tail and export answer JSON Lines of these shapes.

/** Where a scan starts, as the query form's read position says it. */
export type ScanStart =
  | { start: "earliest" }
  | { start: "last"; count: number }
  | { start: "timestamp"; timestamp: number | null }
  | { start: "offset"; offset: number | null };

export interface ScanCondition {
  field: string;
  op: string;
  text: string;
  caseSensitive: boolean;
  path?: string;
  /** How `text` gives the bytes: as itself (the default), hex or Base64. */
  encoding?: "text" | "hex" | "base64";
}

export type SearchRequest = ScanStart & {
  topic: string;
  /** Several topics read at once, or those whose names match a pattern, in place of `topic`. */
  topics?: string[];
  topicPattern?: string;
  /** A key "equals" condition reads all partitions, not only those the key's partitioners give. */
  allPartitions?: boolean;
  partition: number | null;
  conditions: ScanCondition[];
  fromTime?: number | null;
  toTime?: number | null;
  maxMatches: number | null;
  /** Records read per partition at most (a page of the message table). */
  perPartition?: number;
  /** Per partition ("0", "1", …), the offset where this read goes on. */
  resume?: Record<string, number>;
  /** Long values come cut, flagged `valueTruncated`, as a query's preview. */
  preview?: boolean;
};

export interface TailRequest {
  topic: string;
  partition: number | null;
  conditions: ScanCondition[];
}

/** Either a search's matches or the named records (`offsets`) written to a file. */
export type ExportRequest = (
  SearchRequest | { topic: string; offsets: Record<string, number[]> }
) & {
  folder: string;
  format: "jsonl" | "csv";
};

export interface ScanProgress {
  scanned: number;
  planned: number;
  bytes: number;
  matches: number;
  elapsedMs: number;
  /** A read of several topics: their names (the first line only), and per topic the records. */
  topics?: string[];
  plannedByTopic?: number[];
  scannedByTopic?: number[];
  /** The first line of a search with a key "equals" condition: which partitions it reads. */
  keyPartitions?: KeyPartitions;
}

/** Where a key's records are: the partitions its default partitioners give, or why all are read. */
export interface KeyPartitions {
  narrowed: boolean;
  /** "asked", "decoded" (keys may be in the registry's framing) or "ignoresCase". */
  reason?: string;
  topics?: {
    topic: string;
    partitionCount: number;
    javaPartition: number;
    librdkafkaPartition: number;
    partitions: number[];
  }[];
}

/** Records that carry one id across topics, within a time window. */
export interface TraceRequest {
  topics?: string[];
  topicPattern?: string;
  id: string;
  fromTime: number;
  toTime: number;
  byKey: boolean;
  byHeader: boolean;
  header?: string;
  jsonPath?: string;
  maxMatches?: number | null;
}

export type ScanLine =
  | { type: "match"; record: MessageRecord }
  | ({ type: "progress" } & ScanProgress)
  | { type: "done"; reason?: string; path?: string; records?: number }
  | ({ type: "error" } & ErrorBody);

/** The schema registry's subjects, each with its newest version. */
export interface SubjectSummary {
  subject: string;
  schemaType: SchemaType;
  latestVersion: number;
  latestId: number;
}
export type SchemaType = "AVRO" | "PROTOBUF" | "JSON";
export interface SubjectList {
  subjects: SubjectSummary[];
}
export interface SubjectVersions {
  subject: string;
  versions: number[];
}
export interface SchemaReference {
  name: string;
  subject: string;
  version: number;
}
export interface SchemaVersion {
  subject: string;
  version: number;
  id: number;
  schemaType: SchemaType;
  schema: string;
  /** Avro and JSON Schema indented; Protobuf as registered. */
  pretty: string;
  references: SchemaReference[];
}
/** `subjectLevel` is null when the subject follows the global level. */
export interface CompatibilityLevels {
  global: string;
  subject?: string;
  subjectLevel?: string | null;
  effective?: string;
}
export interface NewSchemaRequest {
  subject: string;
  schemaType: SchemaType;
  schema: string;
  references?: SchemaReference[];
}
export interface CompatibilityVerdict {
  compatible: boolean;
  /** The subject has no version yet, so any schema fits. */
  firstVersion: boolean;
  reasons: string[];
}
export interface RegisteredSchema {
  id: number;
  version: number;
  alreadyRegistered: boolean;
}
/** A version when `version` is set, else the subject; `confirm` repeats the subject when permanent. */
export interface SchemaDeletionRequest {
  subject: string;
  version?: number;
  permanent: boolean;
  confirm?: string;
}
export interface SchemaDeletion {
  deletedVersions: number[];
}
