#pragma once
// The streaming endpoints: search, live tail and export answer with JSON Lines while they read.
//
// Each request is checked and its scan planned before the answer starts, so that bad input,
// an unknown topic or an unreachable cluster gets an ordinary error answer. The answer then
// carries these lines:
//   {"type":"match","record":{...}}        a record that matched (search, trace and tail); with
//                                          several topics it names its "topic", in a trace
//                                          "matchedBy" says how it matched
// A search's or trace's first line is a progress line that also says what will be read:
// "topics" and "plannedByTopic" for several topics, "keyPartitions" for a key condition.
//   {"type":"progress","scanned":..,"planned":..,"bytes":..,"matches":..,"elapsedMs":..}
//   {"type":"done","reason":"end|matchCap|scanCap|stopped", ... ,"path":".."}   (path: export)
//   {"type":"error","error":".."}          the scan failed after it began
// The scan stops within about 50 ms of the client going away, and its consumer goes back to
// the pool at once.
#include <functional>
#include <memory>

#include "kafka/client_pool.h"
#include "kafka/search_ops.h"
#include "line_stream.h"
#include "scan_slots.h"
#include "wire/wire_json.h"

namespace ravlin {

struct Scan;

// The work that writes an answer's lines; runs on the server thread that sends the answer.
using StreamWork = std::function<void(LineStream& out)>;

// An export, and the records the page shows when it names them: then those are exported.
struct ExportJob {
  ExportRequest request;
  std::optional<OffsetSelection> shown;
};
Result<ExportJob> read_export_job(const Json& body);

class ScanRoutes {
 public:
  static constexpr int kMaxRunning = 4;

  explicit ScanRoutes(ClientPool& pool) : pool_(pool), slots_(kMaxRunning) {}

  Result<StreamWork> search(const SearchRequest& request);
  Result<StreamWork> tail(const TailRequest& request);
  Result<StreamWork> export_search(ExportJob job);
  // Records carrying one id across topics within a time window; each match says how it matched.
  Result<StreamWork> trace(const TraceRequest& request);

 private:
  StreamWork stream_matches(std::shared_ptr<Scan> scan, size_t max_bytes, bool name_topic);

  ClientPool& pool_;
  ScanSlots slots_;
};

}  // namespace ravlin
