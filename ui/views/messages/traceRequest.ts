// Tracing an id through topics: the body of a trace from the form, and its hits as a timeline.
import type { MessageRecord, TraceRequest } from "../../backend";
import { topicsOf } from "./searchRequest";

export interface TraceOptions {
  id: string;
  /** The moment the window is centred on, in milliseconds: the traced record's time, or now. */
  around: number;
  /** The window reaches this many minutes before and after `around`. */
  minutes: number;
  /** Where the id may be besides the key and any header: a JSON field of the value. */
  jsonPath: string;
  /** Only this header's value counts; empty: any header. */
  header: string;
}

export const DEFAULT_TRACE_MINUTES = 60;

export function freshTrace(): TraceOptions {
  return { id: "", around: Date.now(), minutes: DEFAULT_TRACE_MINUTES, jsonPath: "", header: "" };
}

/** A trace of `record`'s key (its text) around its time. */
export function traceOfRecord(record: MessageRecord, previous: TraceOptions): TraceOptions {
  return { ...previous, id: record.key ?? "", around: record.timestamp };
}

/** The trace body, apart from the cluster. */
export function traceBody(
  topic: string,
  options: { moreTopics?: string[]; topicPattern?: string },
  trace: TraceOptions,
  maxMatches: number | null,
): TraceRequest {
  const span = Math.max(0, trace.minutes) * 60_000;
  const chosen = topicsOf(topic, options);
  return {
    ...(chosen.topics || chosen.topicPattern ? chosen : { topics: [topic] }),
    id: trace.id,
    fromTime: Math.max(0, trace.around - span),
    toTime: trace.around + span,
    byKey: true,
    byHeader: true,
    ...(trace.header.trim() ? { header: trace.header.trim() } : {}),
    ...(trace.jsonPath.trim() ? { jsonPath: trace.jsonPath.trim() } : {}),
    maxMatches,
  };
}

/**
 * For each hit of a timeline in time order, the milliseconds since the hit before it; null for
 * the first.
 */
export function gapsOf(hits: readonly MessageRecord[]): Map<MessageRecord, number | null> {
  const gaps = new Map<MessageRecord, number | null>();
  hits.forEach((hit, i) => gaps.set(hit, i === 0 ? null : hit.timestamp - hits[i - 1].timestamp));
  return gaps;
}

/** A gap as a short text: "+350 ms", "+12.5 s", "+3 min 20 s", "+2 h 5 min". */
export function gapText(ms: number | null): string {
  if (ms === null) return "";
  const sign = ms < 0 ? "−" : "+";
  const abs = Math.abs(ms);
  if (abs < 1000) return `${sign}${abs} ms`;
  if (abs < 60_000) return `${sign}${Number((abs / 1000).toFixed(1))} s`;
  const minutes = Math.floor(abs / 60_000);
  if (minutes < 60) return `${sign}${minutes} min ${Math.floor((abs % 60_000) / 1000)} s`;
  return `${sign}${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}
