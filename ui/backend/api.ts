// The backend's endpoints, one typed function each. Views call these and never name a path:
// the request and answer types of ./types are the contract, the cluster comes from the profile.
import { clusterPayload, type ClusterProfile } from "../clusters/profile";
import { backendRequest } from "./connection";
import { withReplacedText } from "./invalidUtf8";
import { streamLines } from "./streaming";
import type {
  RegistryTestResult,
  SchemaRegistryConnection,
  AddPartitionsRequest,
  AlterConfigsRequest,
  ClusterMetrics,
  ClusterOverview,
  ClusterTestRequest,
  ClusterTestResult,
  DeleteOffsetsRequest,
  DeleteRecordsRequest,
  EmptyAnswer,
  ExportRequest,
  GroupDescription,
  GroupList,
  MessageQuery,
  MessageQueryResult,
  MessageRecord,
  NewTopicRequest,
  ProduceRequest,
  ProducedRecord,
  RecordAddress,
  ResetOffsetsRequest,
  ResetPreview,
  ScanLine,
  SearchRequest,
  TraceRequest,
  TailRequest,
  TopicConfigList,
  TopicCreation,
  TopicDescription,
  TopicList,
  TopicSizeList,
  WithoutCluster,
  GroupTrend,
  CompatibilityLevels,
  CompatibilityVerdict,
  NewSchemaRequest,
  RegisteredSchema,
  SchemaDeletion,
  SchemaDeletionRequest,
  SchemaVersion,
  SubjectList,
  SubjectVersions,
  TopicTrend,
} from "./types";

/** Hands each line of a streamed answer to the caller as it arrives. */
export type ScanListener = (line: ScanLine) => void;

// Every answer is JSON from a POST; a 2xx answer that is not JSON resolves as null.
function post<Answer>(path: string, body: unknown): Promise<Answer> {
  return backendRequest<Answer>(path, { method: "POST", body });
}

function withCluster<T extends object>(profile: ClusterProfile, fields: T) {
  return { cluster: clusterPayload(profile), ...fields };
}

function scan(
  path: string,
  profile: ClusterProfile,
  request: object,
  onLine: ScanListener,
  signal: AbortSignal,
): Promise<void> {
  return streamLines(
    path,
    withCluster(profile, request),
    (line) => onLine(line as ScanLine),
    signal,
  );
}

export const api = {
  /** The profile form, flat; answers `ok` false with a reason when the cluster refuses. */
  testConnection: (form: ClusterTestRequest) => post<ClusterTestResult>("/api/cluster/test", form),
  testRegistry: (registry: SchemaRegistryConnection) =>
    post<RegistryTestResult>("/api/registry/test", { schemaRegistry: registry }),

  clusterOverview: (profile: ClusterProfile) =>
    post<ClusterOverview>("/api/cluster/overview", clusterPayload(profile)),
  clusterMetrics: (profile: ClusterProfile) =>
    post<ClusterMetrics>("/api/cluster/metrics", clusterPayload(profile)),

  listTopics: (profile: ClusterProfile) =>
    post<TopicList>("/api/topics/list", clusterPayload(profile)),
  /** Every topic's partition and record counts, in one call however many topics there are. */
  topicSizes: (profile: ClusterProfile) =>
    post<TopicSizeList>("/api/topics/sizes", clusterPayload(profile)),
  describeTopic: (profile: ClusterProfile, topic: string) =>
    post<TopicDescription>("/api/topics/describe", withCluster(profile, { topic })),
  createTopic: (profile: ClusterProfile, request: WithoutCluster<NewTopicRequest>) =>
    post<TopicCreation>("/api/topics/create", withCluster(profile, request)),
  deleteTopic: (profile: ClusterProfile, topic: string) =>
    post<EmptyAnswer>("/api/topics/delete", withCluster(profile, { topic })),
  emptyTopic: (profile: ClusterProfile, topic: string) =>
    post<EmptyAnswer>("/api/topics/empty", withCluster(profile, { topic })),
  addPartitions: (profile: ClusterProfile, request: AddPartitionsRequest) =>
    post<EmptyAnswer>("/api/topics/add-partitions", withCluster(profile, request)),
  topicConfigs: (profile: ClusterProfile, topic: string) =>
    post<TopicConfigList>("/api/topics/configs", withCluster(profile, { topic })),
  alterTopicConfigs: (profile: ClusterProfile, request: AlterConfigsRequest) =>
    post<EmptyAnswer>("/api/topics/alter-configs", withCluster(profile, request)),

  /** Bytes that are not UTF-8 are asked for once, as Base64; their text is made here. */
  queryMessages: async (profile: ClusterProfile, query: WithoutCluster<MessageQuery>) => {
    const answer = await post<MessageQueryResult>(
      "/api/messages/query",
      withCluster(profile, { ...query, base64Only: true }),
    );
    if (Array.isArray(answer?.messages)) answer.messages = answer.messages.map(withReplacedText);
    return answer;
  },
  /** One record whole, however long its value. */
  wholeRecord: (profile: ClusterProfile, address: WithoutCluster<RecordAddress>) =>
    post<MessageRecord>("/api/messages/record", withCluster(profile, address)),
  produce: (profile: ClusterProfile, request: WithoutCluster<ProduceRequest>) =>
    post<ProducedRecord>("/api/messages/produce", withCluster(profile, request)),
  /** Deletes the partition's records before `offset`. */
  deleteRecords: (profile: ClusterProfile, request: WithoutCluster<DeleteRecordsRequest>) =>
    post<EmptyAnswer>("/api/messages/delete", withCluster(profile, request)),

  /**
   * The streamed scans: resolve when the answer ends, reject when the request is refused or
   * `signal` aborts; a failure met mid-scan arrives as an "error" line.
   */
  searchMessages: (
    profile: ClusterProfile,
    request: SearchRequest,
    onLine: ScanListener,
    signal: AbortSignal,
  ) => scan("/api/messages/search", profile, request, onLine, signal),
  traceMessages: (
    profile: ClusterProfile,
    request: TraceRequest,
    onLine: ScanListener,
    signal: AbortSignal,
  ) => scan("/api/messages/trace", profile, request, onLine, signal),
  tailMessages: (
    profile: ClusterProfile,
    request: TailRequest,
    onLine: ScanListener,
    signal: AbortSignal,
  ) => scan("/api/messages/tail", profile, request, onLine, signal),
  exportMessages: (
    profile: ClusterProfile,
    request: ExportRequest,
    onLine: ScanListener,
    signal: AbortSignal,
  ) => scan("/api/messages/export", profile, request, onLine, signal),

  listGroups: (profile: ClusterProfile) =>
    post<GroupList>("/api/groups/list", clusterPayload(profile)),
  describeGroup: (profile: ClusterProfile, group: string) =>
    post<GroupDescription>("/api/groups/describe", withCluster(profile, { group })),
  /** Follows the group from now on and answers how its lag moved in the samples kept so far. */
  groupTrend: (profile: ClusterProfile, group: string) =>
    post<GroupTrend>("/api/groups/trend", withCluster(profile, { group })),
  /** Follows the topic from now on and answers how fast it grew in the samples kept so far. */
  topicTrend: (profile: ClusterProfile, topic: string) =>
    post<TopicTrend>("/api/topics/trend", withCluster(profile, { topic })),
  resetPreview: (profile: ClusterProfile, request: WithoutCluster<ResetOffsetsRequest>) =>
    post<ResetPreview>("/api/groups/reset-preview", withCluster(profile, request)),
  resetOffsets: (profile: ClusterProfile, request: WithoutCluster<ResetOffsetsRequest>) =>
    post<EmptyAnswer>("/api/groups/reset-offsets", withCluster(profile, request)),
  deleteGroup: (profile: ClusterProfile, group: string) =>
    post<EmptyAnswer>("/api/groups/delete", withCluster(profile, { group })),
  deleteGroupOffsets: (profile: ClusterProfile, request: DeleteOffsetsRequest) =>
    post<EmptyAnswer>("/api/groups/delete-offsets", withCluster(profile, request)),

  /** The registry of the profile, through the backend; the page never asks it directly. */
  listSubjects: (profile: ClusterProfile) =>
    post<SubjectList>("/api/schemas/subjects", withCluster(profile, {})),
  subjectVersions: (profile: ClusterProfile, subject: string) =>
    post<SubjectVersions>("/api/schemas/subject", withCluster(profile, { subject })),
  /** No version: the latest. */
  schemaVersion: (profile: ClusterProfile, subject: string, version?: number) =>
    post<SchemaVersion>("/api/schemas/version", withCluster(profile, { subject, version })),
  compatibility: (profile: ClusterProfile, subject?: string) =>
    post<CompatibilityLevels>("/api/schemas/compatibility", withCluster(profile, { subject })),
  checkSchema: (profile: ClusterProfile, request: NewSchemaRequest) =>
    post<CompatibilityVerdict>("/api/schemas/check", withCluster(profile, request)),
  /** Checks compatibility first; an incompatible schema is refused and nothing registered. */
  registerSchema: (profile: ClusterProfile, request: NewSchemaRequest) =>
    post<RegisteredSchema>("/api/schemas/register", withCluster(profile, request)),
  deleteSchema: (profile: ClusterProfile, request: SchemaDeletionRequest) =>
    post<SchemaDeletion>("/api/schemas/delete", withCluster(profile, request)),
};

export type Api = typeof api;
