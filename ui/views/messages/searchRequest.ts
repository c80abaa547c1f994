// The search form's model and the bodies of search, tail and export requests built from it.
import type {
  ScanCondition,
  ScanProgress,
  ScanStart,
  SearchRequest,
  TailRequest,
} from "../../backend";
import type { QueryForm } from "./messageRequests";
import type { TextKey } from "../../i18n";

export type ConditionField = "key" | "value" | "headerName" | "headerValue" | "json";
export type ConditionOp =
  "contains" | "notContains" | "equals" | "notEquals" | "regex" | "gt" | "lt";

export interface SearchCondition {
  field: ConditionField;
  op: ConditionOp;
  text: string;
  /** Only for "json": user.id, items[0].sku or /items/0/sku. */
  path: string;
  caseSensitive: boolean;
  /** Only for "key": the text is the key itself, or its bytes as hex or Base64. */
  encoding: KeyEncoding;
}

export type KeyEncoding = "text" | "hex" | "base64";

export const TEXT_OPS: ConditionOp[] = ["contains", "notContains", "equals", "notEquals", "regex"];
export const JSON_OPS: ConditionOp[] = ["equals", "notEquals", "contains", "gt", "lt"];

export function freshCondition(): SearchCondition {
  // Case-insensitive unless asked: a user looking for "error" means "Error" too.
  return {
    field: "value",
    op: "contains",
    text: "",
    path: "",
    caseSensitive: false,
    encoding: "text",
  };
}

/** Keeps the comparison valid for the field: greater/less exist for JSON fields only. */
export function opsFor(field: ConditionField): ConditionOp[] {
  return field === "json" ? JSON_OPS : TEXT_OPS;
}

export interface SearchOptions {
  conditions: SearchCondition[];
  /** [from, to] in milliseconds, either end may be missing. */
  window: [number | null, number | null];
  maxMatches: number | null;
  /** Topics read together with the form's topic, or a pattern naming all topics to read. */
  moreTopics?: string[];
  topicPattern?: string;
  /** A key "equals" reads all partitions, not only those the key's partitioners give. */
  allPartitions?: boolean;
}

/** The topics part of a body: the form's topic, or several, or a pattern. */
export function topicsOf(
  topic: string,
  options: Pick<SearchOptions, "moreTopics" | "topicPattern">,
): { topics?: string[]; topicPattern?: string } {
  const pattern = options.topicPattern?.trim() ?? "";
  if (pattern) return { topicPattern: pattern };
  const more = (options.moreTopics ?? []).filter((name) => name !== topic);
  return more.length ? { topics: [topic, ...new Set(more)] } : {};
}

/** Whether the search reads more than the form's one topic. */
export function readsSeveralTopics(options: Pick<SearchOptions, "moreTopics" | "topicPattern">) {
  return Boolean(options.topicPattern?.trim()) || (options.moreTopics ?? []).length > 0;
}

/** What to read: the first or last N of each partition, from a time or an offset, or all. */
export function startOf(form: QueryForm): ScanStart {
  switch (form.position) {
    case "earliest":
    case "whole":
      return { start: "earliest" };
    case "latest":
      return { start: "last", count: form.limit ?? 100 };
    case "timestamp":
      return { start: "timestamp", timestamp: form.startTime };
    case "offset":
      return { start: "offset", offset: form.startOffset ?? null };
  }
}

/** Records taken from each partition at most: only "the first N" has a bound of its own. */
export function perPartitionOf(form: QueryForm): number | undefined {
  return form.position === "earliest" ? (form.limit ?? 100) : undefined;
}

/** Whether the search only reads, with nothing to test: its rows can be continued page by page. */
export function isPlainRead(options: SearchOptions): boolean {
  return (
    options.conditions.length === 0 && options.window[0] === null && options.window[1] === null
  );
}

/** Missing input before a search, as the key of the warning to show; null when complete. */
export function missingSearchInput(options: SearchOptions): TextKey | null {
  for (const c of options.conditions) {
    if (c.text === "") return "search.conditionEmpty";
    if (c.field === "json" && c.path.trim() === "") return "search.pathEmpty";
  }
  const [from, to] = options.window;
  if (from !== null && to !== null && to < from) return "search.windowReversed";
  return null;
}

function conditionBody(c: SearchCondition): ScanCondition {
  const body: ScanCondition = {
    field: c.field,
    op: c.op,
    text: c.text,
    caseSensitive: c.caseSensitive,
  };
  if (c.field === "json") body.path = c.path.trim();
  if (c.field === "key" && c.encoding && c.encoding !== "text") body.encoding = c.encoding;
  return body;
}

/** The search body, apart from the cluster. */
export function searchBody(form: QueryForm, options: SearchOptions): SearchRequest {
  // A partition number names a partition of one topic.
  const several = readsSeveralTopics(options);
  return {
    topic: form.topic,
    partition: form.partition === "" || several ? null : form.partition,
    ...startOf(form),
    ...(perPartitionOf(form) === undefined ? {} : { perPartition: perPartitionOf(form) }),
    fromTime: options.window[0],
    toTime: options.window[1],
    conditions: options.conditions.map(conditionBody),
    maxMatches: options.maxMatches,
    ...topicsOf(form.topic, options),
    ...(options.allPartitions ? { allPartitions: true } : {}),
  };
}

/** The tail body, apart from the cluster: the same topic, partition and conditions. */
export function tailBody(form: QueryForm, options: SearchOptions): TailRequest {
  return {
    topic: form.topic,
    partition: form.partition === "" ? null : form.partition,
    conditions: options.conditions.map(conditionBody),
  };
}

export type { ScanProgress } from "../../backend";

/** The share of the planned range scanned, 0 to 100. */
export function percentDone(p: ScanProgress): number {
  if (p.planned <= 0) return 100;
  return Math.min(100, Math.floor((p.scanned * 100) / p.planned));
}

/** Records scanned per second so far. */
export function scanRate(p: ScanProgress): number {
  return p.elapsedMs > 0 ? Math.round((p.scanned * 1000) / p.elapsedMs) : 0;
}

/** Adds live records newest first, keeping at most `bound` rows. */
export function addLive<T>(rows: T[], arrived: T[], bound: number): T[] {
  const next = [...arrived].reverse().concat(rows);
  return next.length > bound ? next.slice(0, bound) : next;
}
