#include "scan_routes.h"

#include "export_file.h"
#include "offset_selection.h"
#include "kafka/message_query.h"
#include "kafka/search_ops.h"
#include "schema/registry_decoder.h"

namespace ravlin {
namespace {

const char* reason_of(ScanEnd end) {
  switch (end) {
    case ScanEnd::End: return "end";
    case ScanEnd::MatchCap: return "matchCap";
    case ScanEnd::ScanCap: return "scanCap";
    case ScanEnd::Stopped: return "stopped";
  }
  return "end";
}

Json progress_line(const ScanProgress& p) {
  Json line = {{"type", "progress"}, {"scanned", p.scanned}, {"planned", p.planned},
               {"bytes", p.bytes},   {"matches", p.matches}, {"elapsedMs", p.elapsed_ms}};
  if (!p.scanned_by_topic.empty()) line["scannedByTopic"] = p.scanned_by_topic;
  return line;
}

// The first line of a search: what it will read, before anything is read. With several topics
// it names them (the order of `scannedByTopic`); a key condition says which partitions it reads
// and why, or why it reads them all.
Json plan_line(const ScanPlan& plan) {
  ScanProgress before;
  before.planned = plan.planned;
  Json line = progress_line(before);
  if (plan.topics.size() > 1) {
    line["topics"] = plan.topics;
    line["plannedByTopic"] = plan.planned_by_topic;
    line["scannedByTopic"] = std::vector<int64_t>(plan.topics.size(), 0);
  }
  if (!plan.key_partitions.empty()) {
    Json topics = Json::array();
    for (const auto& t : plan.key_partitions)
      topics.push_back({{"topic", t.topic},
                        {"partitionCount", t.partition_count},
                        {"javaPartition", t.key.java},
                        {"librdkafkaPartition", t.key.librdkafka},
                        {"partitions", t.key.both()}});
    line["keyPartitions"] = {{"narrowed", true}, {"topics", topics}};
  } else if (!plan.key_unnarrowed.empty()) {
    line["keyPartitions"] = {{"narrowed", false}, {"reason", plan.key_unnarrowed}};
  }
  return line;
}

// A match's line; the record names its topic when the read spans several, and how it matched
// in a trace.
Json match_line(const MessageRecord& r, size_t max_bytes, bool name_topic) {
  bool long_value = r.value && r.value->size() > max_bytes;
  Json record = long_value ? to_json(preview_of(r, max_bytes)) : to_json(r);
  if (name_topic) record["topic"] = r.topic;
  if (!r.matched_by.empty()) record["matchedBy"] = r.matched_by;
  return {{"type", "match"}, {"record", std::move(record)}};
}

Json error_line(const Error& e) {
  Json line = error_json(e);
  line["type"] = "error";
  return line;
}

}  // namespace

// Everything one running scan holds; released together when the answer is done or abandoned.
struct Scan {
  std::shared_ptr<void> slot;
  std::optional<ConsumerLease> consumer;
  std::unique_ptr<RecordMatcher> matcher;
  std::vector<TraceWay> ways;  // a trace's, in place of the matcher
  // Per topic of the plan; empty: the connection has no schema registry.
  std::vector<std::unique_ptr<RecordDecoder>> decoders;
  ScanPlan plan;

  TopicDecoders decoder_list() const {
    TopicDecoders list;
    for (const auto& d : decoders) list.push_back(d.get());
    return list;
  }
  ScanLimits limits;
};

namespace {

ScanLimits limits_of(const SearchRequest& s) {
  return {s.from_time, s.to_time, s.max_matches, s.max_scanned};
}

// Checks, takes a slot and a consumer, and plans: the steps every scan shares before its answer.
// `plan_with(admin, keys_decoded)`: the scan's plan; `keys_decoded` says the connection has a
// schema registry, whose framing the scan decodes.
template <class Plan>
Result<std::shared_ptr<Scan>> prepare(ClientPool& pool, ScanSlots& slots,
                                      const ClusterConnection& cluster,
                                      const std::vector<MatchCondition>& conditions,
                                      Plan&& plan_with) {
  auto matcher = RecordMatcher::compile(conditions);
  if (!matcher) return matcher.error();
  bool decoding = !cluster.schema_registry.url.empty();
  // A registry that cannot be used is told before anything else; each topic gets its decoder
  // once the plan names the topics.
  if (decoding)
    if (auto usable = decoder_for(cluster, ""); !usable) return usable.error();
  auto slot = slots.take();
  if (!slot) return slot.error();
  auto scan = std::make_shared<Scan>();
  scan->slot = std::move(*slot);
  scan->matcher = std::move(*matcher);
  auto admin = pool.admin(cluster);
  if (!admin) return admin.error();
  auto plan = plan_with(**admin, decoding);
  if ((*admin)->broken()) pool.discard(cluster, *admin);
  if (!plan) return plan.error();
  scan->plan = std::move(*plan);
  if (decoding) {
    for (const auto& topic : scan->plan.topics) {
      auto decoder = decoder_for(cluster, topic);
      if (!decoder) return decoder.error();
      scan->decoders.push_back(std::move(*decoder));
    }
  }
  auto consumer = pool.consumer(cluster);
  if (!consumer) return consumer.error();
  scan->consumer.emplace(std::move(*consumer));
  return scan;
}

// Runs the scan, sending matches (when `send_matches`) and progress; answers how it ended.
Result<ScanEnd> run_streamed(Scan& scan, LineStream& out,
                             const std::function<bool(const MessageRecord&)>& keep) {
  ScanSink sink;
  sink.on_match = keep;
  sink.on_progress = [&out](const ScanProgress& p) {
    return out.send(progress_line(p)) && out.flush();
  };
  if (!scan.ways.empty())
    return run_trace_scan(**scan.consumer, scan.plan, scan.ways, scan.limits, sink,
                          scan.decoder_list());
  return run_scan(**scan.consumer, scan.plan, *scan.matcher, scan.limits, sink,
                  scan.decoder_list());
}

}  // namespace

Result<ExportJob> read_export_job(const Json& body) {
  auto request = read_export_request(body);
  if (!request) return request.error();
  auto selection = read_offset_selection(body);
  if (!selection) return selection.error();
  return ExportJob{std::move(*request), std::move(*selection)};
}

Result<StreamWork> ScanRoutes::search(const SearchRequest& request) {
  auto scan = prepare(pool_, slots_, request.cluster, request.conditions,
                      [&](KafkaClient& admin, bool keys_decoded) {
                        return plan_search(admin, request, keys_decoded);
                      });
  if (!scan) return scan.error();
  (*scan)->limits = limits_of(request);
  size_t max_bytes = request.preview ? kPreviewBytes : SIZE_MAX;
  bool name_topic = !request.topics.empty() || !request.topic_pattern.empty();
  return stream_matches(*scan, max_bytes, name_topic);
}

Result<StreamWork> ScanRoutes::trace(const TraceRequest& request) {
  auto ways = trace_ways(request);
  if (!ways) return ways.error();
  SearchRequest search;
  search.cluster = request.cluster;
  search.topics = request.topics;
  search.topic_pattern = request.topic_pattern;
  search.start = SearchStart::Timestamp;
  search.start_value = request.from_time;
  search.from_time = request.from_time;
  search.to_time = request.to_time;
  search.end_by_time = true;
  search.max_matches = request.max_matches;
  auto scan = prepare(pool_, slots_, request.cluster, {},
                      [&](KafkaClient& admin, bool) { return plan_search(admin, search); });
  if (!scan) return scan.error();
  (*scan)->ways = std::move(*ways);
  (*scan)->limits = limits_of(search);
  return stream_matches(*scan, kPreviewBytes, /*name_topic=*/true);
}

StreamWork ScanRoutes::stream_matches(std::shared_ptr<Scan> scan, size_t max_bytes,
                                      bool name_topic) {
  return StreamWork([scan, max_bytes, name_topic](LineStream& out) {
    out.send(plan_line(scan->plan));
    out.flush();
    auto end = run_streamed(*scan, out, [&](const MessageRecord& r) {
      return out.send(match_line(r, max_bytes, name_topic));
    });
    out.send(end ? Json{{"type", "done"}, {"reason", reason_of(*end)}} : error_line(end.error()));
  });
}

Result<StreamWork> ScanRoutes::tail(const TailRequest& request) {
  auto scan = prepare(pool_, slots_, request.cluster, request.conditions,
                      [&](KafkaClient& admin, bool) { return plan_tail(admin, request); });
  if (!scan) return scan.error();
  return StreamWork([scan = *scan](LineStream& out) {
    // The first line tells the page that records written from now on will be seen.
    out.send(progress_line({}));
    out.flush();
    auto end = run_streamed(*scan, out, [&out](const MessageRecord& r) {
      // A tail's matches go out at once; a busy topic still sends them in batches of 50 ms.
      return out.send({{"type", "match"}, {"record", to_json(r)}});
    });
    out.send(end ? Json{{"type", "done"}, {"reason", reason_of(*end)}} : error_line(end.error()));
  });
}

Result<StreamWork> ScanRoutes::export_search(ExportJob job) {
  ExportRequest& request = job.request;
  SearchRequest& search = request.search;
  // With "offsets" the export takes the records the page shows, re-read by offset; else every
  // match of the search. Either way the file, not the page, holds them.
  auto shown = std::make_shared<std::optional<OffsetSelection>>(std::move(job.shown));
  if (*shown && search.partition &&
      ((*shown)->size() > 1 || (*shown)->begin()->first != *search.partition))
    return bad_request("The offsets name partitions other than the chosen partition " +
                       std::to_string(*search.partition) + ".");
  if (!search.topics.empty() || !search.topic_pattern.empty())
    return bad_request(
        "An export writes one topic's records to a file; search one topic to export it.");
  search.max_matches = 0;
  auto file = ExportFile::create(request.folder, search.topic, request.format,
                                 std::chrono::system_clock::now());
  if (!file) return file.error();
  auto scan = prepare(pool_, slots_, search.cluster, search.conditions,
                      [&](KafkaClient& admin, bool keys_decoded) {
                        return *shown ? plan_selection(admin, search.topic, **shown)
                                      : plan_search(admin, search, keys_decoded);
                      });
  if (!scan) return scan.error();
  (*scan)->limits = limits_of(search);
  (*scan)->limits.max_matches = 0;
  if (*shown) (*scan)->limits.only = &**shown;
  std::shared_ptr<ExportFile> shared_file(std::move(*file));
  return StreamWork([scan = *scan, file = shared_file, shown](LineStream& out) {
    ScanProgress before;
    before.planned = scan->plan.planned;
    out.send(progress_line(before));
    out.flush();
    std::optional<Error> write_error;
    auto end = run_streamed(*scan, out, [&](const MessageRecord& r) {
      auto written = file->write(r);
      if (!written) write_error = written.error();
      return written.ok();
    });
    if (!end) return void(out.send(error_line(end.error())));
    if (write_error) return void(out.send(error_line(*write_error)));
    // A stopped export keeps what it wrote, like a stopped search keeps its matches.
    auto path = file->finish();
    if (!path) return void(out.send(error_line(path.error())));
    out.send({{"type", "done"},
              {"reason", reason_of(*end)},
              {"path", *path},
              {"records", file->records()}});
  });
}

}  // namespace ravlin
