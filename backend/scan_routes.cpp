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
  return {{"type", "progress"}, {"scanned", p.scanned}, {"planned", p.planned},
          {"bytes", p.bytes},   {"matches", p.matches}, {"elapsedMs", p.elapsed_ms}};
}

Json error_line(const Error& e) {
  Json line = error_json(e);
  line["type"] = "error";
  return line;
}

// Everything one running scan holds; released together when the answer is done or abandoned.
struct Scan {
  std::shared_ptr<void> slot;
  std::optional<ConsumerLease> consumer;
  std::unique_ptr<RecordMatcher> matcher;
  std::unique_ptr<RecordDecoder> decoder;  // none: the connection has no schema registry
  ScanPlan plan;
  ScanLimits limits;
};

ScanLimits limits_of(const SearchRequest& s) {
  return {s.from_time, s.to_time, s.max_matches, s.max_scanned};
}

// Checks, takes a slot and a consumer, and plans: the steps every scan shares before its answer.
template <class Request, class Plan>
Result<std::shared_ptr<Scan>> prepare(ClientPool& pool, ScanSlots& slots, const Request& request,
                                      Plan&& plan_with) {
  auto matcher = RecordMatcher::compile(request.conditions);
  if (!matcher) return matcher.error();
  auto decoder = decoder_for(request.cluster, request.topic);
  if (!decoder) return decoder.error();
  auto slot = slots.take();
  if (!slot) return slot.error();
  auto scan = std::make_shared<Scan>();
  scan->slot = std::move(*slot);
  scan->matcher = std::move(*matcher);
  scan->decoder = std::move(*decoder);
  auto admin = pool.admin(request.cluster);
  if (!admin) return admin.error();
  auto plan = plan_with(**admin);
  if ((*admin)->broken()) pool.discard(request.cluster, *admin);
  if (!plan) return plan.error();
  scan->plan = std::move(*plan);
  auto consumer = pool.consumer(request.cluster);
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
  return run_scan(**scan.consumer, scan.plan, *scan.matcher, scan.limits, sink, scan.decoder.get());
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
  auto scan = prepare(pool_, slots_, request,
                      [&](KafkaClient& admin) { return plan_search(admin, request); });
  if (!scan) return scan.error();
  (*scan)->limits = limits_of(request);
  size_t max_bytes = request.preview ? kPreviewBytes : SIZE_MAX;
  return StreamWork([scan = *scan, max_bytes](LineStream& out) {
    out.send(progress_line({0, scan->plan.planned, 0, 0, 0}));
    out.flush();
    auto end = run_streamed(*scan, out, [&out, max_bytes](const MessageRecord& r) {
      bool long_value = r.value && r.value->size() > max_bytes;
      return out.send({{"type", "match"},
                       {"record", long_value ? to_json(preview_of(r, max_bytes)) : to_json(r)}});
    });
    out.send(end ? Json{{"type", "done"}, {"reason", reason_of(*end)}} : error_line(end.error()));
  });
}

Result<StreamWork> ScanRoutes::tail(const TailRequest& request) {
  auto scan = prepare(pool_, slots_, request,
                      [&](KafkaClient& admin) { return plan_tail(admin, request); });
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
  search.max_matches = 0;
  auto file = ExportFile::create(request.folder, search.topic, request.format,
                                 std::chrono::system_clock::now());
  if (!file) return file.error();
  auto scan = prepare(pool_, slots_, search, [&](KafkaClient& admin) {
    return *shown ? plan_selection(admin, search.topic, **shown) : plan_search(admin, search);
  });
  if (!scan) return scan.error();
  (*scan)->limits = limits_of(search);
  (*scan)->limits.max_matches = 0;
  if (*shown) (*scan)->limits.only = &**shown;
  std::shared_ptr<ExportFile> shared_file(std::move(*file));
  return StreamWork([scan = *scan, file = shared_file, shown](LineStream& out) {
    out.send(progress_line({0, scan->plan.planned, 0, 0, 0}));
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
