// The search rows of the benchmark: a topic of 1,000,000 records of about 220 bytes in 500
// partitions, searched by the backend, by kcat piped into grep, by Kafka's console consumer, and
// read by a plain librdkafka loop (the floor).
#include "search_bench.h"

#include <librdkafka/rdkafka.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/plain_read.h"

namespace ravlin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Must stay a multiple of 10: the ten-topic row gives each of its topics kPartitions / 10
// partitions, so that both layouts have 500 partitions in all.
constexpr int kPartitions = 500;
constexpr int kRecords = 1000000;
// Goes unescaped into a JSON string and a shell command, so it may hold no quotes, backslashes or
// spaces. The regular expression searched for in run_search_bench spells out its shape, "needle-"
// and four hex digits, and has to change with it.
const char* kNeedle = "needle-7f3a";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory in KiB from the process's status file in /proc. substr(6) drops "VmRSS:", and
// stol skips the blanks and stops before the unit. Once the process is gone the file does not
// open, the loop body never runs and the answer is -1.
long rss_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The time includes starting the shell and whatever the command runs. A non-zero status is
// reported but the time is still returned. For a pipeline the status is that of its last command,
// so a grep that finds nothing also prints "failed".
double shell_ms(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return ms_since(start);
}

// About 220 bytes of JSON; five records carry the needle, the first of them near the start.
std::string record_value(int i, bool needle) {
  char text[512];
  // Needle records get user.id 99999999, which i % 100000 cannot reach (at most 99999). The JSON
  // field search therefore finds the same records as the text search.
  std::snprintf(
      text, sizeof text,
      R"({"user":{"id":%d,"name":"customer %07d"},"items":[{"sku":"S-%05d","qty":%d}],"status":"%s","note":"%s"})",
      needle ? 99999999 : i % 100000, i, i % 50000, i % 9 + 1, i % 3 ? "paid" : "open",
      needle ? kNeedle : "ordinary order with nothing special to find in its text at all");
  return text;
}

void fill_topic(const std::string& topic) {
  KafkaSeed seed;
  seed.create_topic(topic, kPartitions);
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  // Waiting up to 50 ms gathers records into larger batches, which matters for a million small
  // ones.
  rd_kafka_conf_set(conf, "linger.ms", "50", err, sizeof err);
  rd_kafka_conf_set(conf, "queue.buffering.max.messages", "1000000", err, sizeof err);
  // Keeps decompression out of the time of whoever reads the topic.
  rd_kafka_conf_set(conf, "compression.codec", "none", err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  for (int i = 0; i < kRecords; ++i) {
    // Five values of i pass: 10, then 200000, 400001, 600002 and 800003; the next, 1000004, lies
    // past the last record. run_search_bench checks for exactly these five matches, so a change to
    // kRecords or to this line changes that count too.
    bool needle = i == 10 || i % 200001 == 200000;
    std::string value = record_value(i, needle);
    // Record 10 goes to partition 0 instead of 10, so partition 0 gets 2,001 records and partition
    // 10 gets 1,999. It is sent there right after record 0, which puts a match near the start of
    // the log.
    int partition = i == 10 ? 0 : i % kPartitions;
    // The payload is copied because `value` dies at the end of each turn, long before the record
    // is sent. When the local queue is full the same record is tried again, after a poll that
    // serves delivery reports and so makes room.
    while (rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
                             RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                             RD_KAFKA_V_VALUE(value.data(), value.size()),
                             RD_KAFKA_V_END) == RD_KAFKA_RESP_ERR__QUEUE_FULL)
      rd_kafka_poll(rk, 10);
    // Serves waiting delivery reports without blocking; they count against the local queue until
    // they are served.
    rd_kafka_poll(rk, 0);
  }
  // Destroying the producer drops what is still queued, so the flush has to come first.
  rd_kafka_flush(rk, 120000);
  rd_kafka_destroy(rk);
}

// The floor: one librdkafka consumer reading every partition to its end, doing nothing else.
double plain_read_ms(const std::string& topic) {
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // The loop below counts end-of-partition events, which librdkafka sends only with
  // enable.partition.eof on. The two short waits keep idle fetch time out of the floor.
  for (auto [k, v] :
       std::vector<std::pair<const char*, std::string>>{{"bootstrap.servers", broker_address()},
                                                        {"group.id", "bench-floor"},
                                                        {"enable.partition.eof", "true"},
                                                        {"fetch.wait.max.ms", "10"},
                                                        {"fetch.queue.backoff.ms", "5"}})
    rd_kafka_conf_set(conf, k, v.c_str(), err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  // The clock starts after the client is created, so the time covers the assignment, connecting
  // and reading, but not the client's setup.
  auto start = Clock::now();
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(kPartitions);
  for (int p = 0; p < kPartitions; ++p)
    rd_kafka_topic_partition_list_add(list, topic.c_str(), p)->offset = RD_KAFKA_OFFSET_BEGINNING;
  // The client keeps its own copy of the list, so ours can go at once. Assigning directly also
  // avoids joining a group and waiting for a rebalance.
  rd_kafka_assign(rk, list);
  rd_kafka_topic_partition_list_destroy(list);
  int open = kPartitions;
  while (open > 0 && ms_since(start) < 120000) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 100);
    if (!m) continue;
    // A partition counts as done at its end event. This relies on nobody writing to the topic
    // meanwhile, as a partition that grows can reach its end, and report it, a second time.
    if (m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) --open;
    rd_kafka_message_destroy(m);
  }
  // Taken before the client is destroyed, so that closing it is not timed. If 120 s pass first,
  // the result is about 120000, not -1.
  double took = ms_since(start);
  rd_kafka_destroy(rk);
  return took;
}

// A time of -1 means not measured, and ms_text prints it as "-". first_match_ms keeps it when a
// search finds nothing.
struct SearchRun {
  double total_ms = -1;
  double first_match_ms = -1;
  long peak_rss_kib = -1;
  int64_t matches = 0;
};

SearchRun timed_search(const BackendProcess& backend, const std::string& topic,
                       const json& condition, const json& extra = json::object()) {
  json body = {{"cluster", plaintext_connection()},
               {"topic", topic},
               {"conditions", json::array({condition})}};
  // Adds to the request or replaces what is there: {"topics": [...]} comes on top of "topic",
  // while a "conditions" entry would take the place of the one above.
  for (auto& [k, v] : extra.items()) body[k] = v;
  SearchRun run;
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  // Samples the backend's memory every 20 ms while the search runs; a shorter peak can slip
  // through. As `peak` starts at 0, a failed reading of -1 never shows.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), rss_kib_of(backend.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto start = Clock::now();
  // Lines are handled as they arrive, so the first match is timed when it reaches the client and
  // not when the search ends. The test for a negative value keeps later matches from overwriting
  // it.
  StreamedAnswer a = stream_post(backend, "/api/messages/search", body, [&](const json& line) {
    if (line.value("type", "") == "match" && run.first_match_ms < 0)
      run.first_match_ms = ms_since(start);
    return true;
  });
  // Read before the sampler is joined, which may still sleep for up to 20 ms.
  run.total_ms = ms_since(start);
  // The sampler loops until this is set, so it must come before the join.
  done = true;
  sampler.join();
  run.peak_rss_kib = peak;
  run.matches = int64_t(a.of_type("match").size());
  if (a.status != 200 || !a.last("done"))
    std::fprintf(stderr, "search failed (HTTP %d)\n", a.status);
  return run;
}

// Fills the four slots with searches, closes one after `after_ms`, and times how long until the
// backend takes a fifth: that is when the closed search has stopped and given its slot back.
double stop_latency_ms(const BackendProcess& backend, const std::string& topic,
                       const std::string& probe_topic) {
  json body = {
      {"cluster", plaintext_connection()},
      {"topic", topic},
      {"conditions",
       json::array({{{"field", "value"}, {"op", "contains"}, {"text", "never present"}}})}};
  std::atomic<bool> release_others{false};
  std::atomic<int> started{0};
  std::atomic<bool> close_first{false};
  // Not atomic: run 0's thread writes it, and it is read only after that thread is joined.
  Clock::time_point closed_at;
  std::vector<std::thread> runs;
  for (int i = 0; i < 4; ++i)
    runs.emplace_back([&, i] {
      // Lives outside the callback so that each run adds to `started` once, at its first line,
      // however many lines follow.
      bool counted = false;
      stream_post(backend, "/api/messages/search", body, [&, i](const json&) mutable {
        if (!counted) counted = true, ++started;
        // The other three runs read on until they are released, so that the slot the probe gets is
        // the closed one's.
        if (i != 0) return !release_others.load();
        if (!close_first) return true;
        // The callback is only asked when a line arrives, so the stop is timed from the moment the
        // client really lets go, not from when close_first was set.
        closed_at = Clock::now();
        return false;
      });
    });
  while (started < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close_first = true;
  runs[0].join();
  double took = -1;
  // Tries for 5 s; if no probe is accepted by then, the answer stays -1 and prints as "-".
  while (ms_since(closed_at) < 5000) {
    httplib::Client client("127.0.0.1", backend.port());
    // A one-partition topic, so that planning the probe adds next to nothing.
    json quick = body;
    quick["topic"] = probe_topic;
    // Post returns once the whole answer is in, so the latency includes the probe's own search,
    // plus up to one 5 ms pause between tries.
    auto r = client.Post("/api/messages/search", backend.auth(), quick.dump(), "application/json");
    if (r && r->status == 200) {
      took = ms_since(closed_at);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must precede the joins, or they would wait until those searches ended by themselves.
  release_others = true;
  for (size_t i = 1; i < runs.size(); ++i) runs[i].join();
  return took;
}

double tail_latency_ms(const BackendProcess& backend, const std::string& topic) {
  json body = {{"cluster", plaintext_connection()},
               {"topic", topic},
               {"conditions",
                json::array({{{"field", "value"}, {"op", "contains"}, {"text", "tail-probe"}}})}};
  std::atomic<bool> ready{false};
  Clock::time_point sent;
  double took = -1;
  // The writer holds back until the tail has sent its first line, of whatever type, and then 200
  // ms more, so the record is produced while the tail is already listening.
  std::thread writer([&] {
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    KafkaSeed seed;
    // Taken after KafkaSeed is set up, so only producing and delivery count.
    sent = Clock::now();
    seed.produce(topic, 7, std::nullopt, "tail-probe");
  });
  stream_post(backend, "/api/messages/tail", body, [&](const json& line) {
    ready = true;
    if (line.value("type", "") != "match") return true;
    took = ms_since(sent);
    return false;
  });
  writer.join();
  return took;
}

// Prints one row of a Markdown table. The target is text for the reader; nothing here compares the
// figures with it.
void print_row(const std::string& what, const std::string& ours, const std::string& reference,
               const std::string& theirs, const std::string& target) {
  std::printf("| %-44s | %13s | %-40s | %13s | %-22s |\n", what.c_str(), ours.c_str(),
              reference.c_str(), theirs.c_str(), target.c_str());
}

std::string ms_text(double ms) {
  if (ms < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

// Records per millisecond are thousands per second: 1,000,000 records in 400 ms give "2500k
// rec/s". The guard covers both the -1 of a skipped run and a division by zero.
std::string rate_text(double ms) {
  if (ms <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0fk rec/s", kRecords / ms);
  return text;
}

// Writes `count` records of one key with librdkafka's default partitioner; answers the partition
// it chose.
int32_t produce_keyed(const std::string& topic, const std::string& key, int count) {
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  for (int i = 0; i < count; ++i) {
    std::string value = record_value(i, false);
    // With the partition left unassigned, the partitioner hashes the key, so all records of one
    // key land in the same partition.
    rd_kafka_producev(
        rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(RD_KAFKA_PARTITION_UA),
        RD_KAFKA_V_KEY(key.data(), key.size()), RD_KAFKA_V_VALUE(value.data(), value.size()),
        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END);
  }
  rd_kafka_flush(rk, 30000);
  rd_kafka_destroy(rk);
  // The partition is learned by reading the topic back: the first record with this key tells it,
  // and -1 means none was found. The read covers the whole topic but falls outside the timed runs.
  auto records = read_whole_topic(topic);
  for (const auto& r : records)
    if (r.key == key) return r.partition;
  return -1;
}

// Ten topics of 100,000 records each, 50 partitions apiece: as many records and partitions as
// the one big topic, so one read of all ten compares with one read of it.
std::vector<std::string> fill_ten_topics() {
  std::vector<std::string> topics;
  std::string prefix = unique_name("bench-ten");
  for (int t = 0; t < 10; ++t) topics.push_back(prefix + "." + std::to_string(t));
  KafkaSeed seed;
  seed.create_topics(topics, kPartitions / 10);
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "linger.ms", "50", err, sizeof err);
  rd_kafka_conf_set(conf, "queue.buffering.max.messages", "1000000", err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  for (int i = 0; i < kRecords; ++i) {
    // The same rule as in the big topic but without record 10, hence four matches instead of five:
    // 200000, 400001, 600002 and 800003, in topics 0 to 3.
    bool needle = i % 200001 == 200000;
    std::string value = record_value(i, needle);
    const std::string& topic = topics[size_t(i % 10)];
    // The last digit of i picks the topic and the remaining digits the partition: record 1234 goes
    // to topic 4, partition 123 % 50 = 23. Taking i % 50 instead would tie the partition to the
    // topic and leave most partitions empty.
    while (rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic.c_str()),
                             RD_KAFKA_V_PARTITION((i / 10) % (kPartitions / 10)),
                             RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                             RD_KAFKA_V_VALUE(value.data(), value.size()),
                             RD_KAFKA_V_END) == RD_KAFKA_RESP_ERR__QUEUE_FULL)
      rd_kafka_poll(rk, 10);
    rd_kafka_poll(rk, 0);
  }
  rd_kafka_flush(rk, 120000);
  rd_kafka_destroy(rk);
  return topics;
}

// Find by key against the same search over all partitions and kcat reading the right partition,
// then ten topics in one read against one topic of as many records.
void run_key_and_topics_rows(const BackendProcess& backend, const std::string& topic,
                             double one_topic_ms) {
  const std::string key = "bench-order-4711";
  int32_t partition = produce_keyed(topic, key, 20);
  json by_key = {{"field", "key"}, {"op", "equals"}, {"text", key}, {"caseSensitive", true}};
  // An untimed first run, so that the row shows a repeated search, as the other rows do.
  timed_search(backend, topic, by_key);
  SearchRun narrowed = timed_search(backend, topic, by_key);
  SearchRun everywhere = timed_search(backend, topic, by_key, {{"allPartitions", true}});
  bool have_kcat = std::system("command -v kcat >/dev/null 2>&1") == 0;
  // Without kcat or a known partition this is -1 and the row shows "-". The format's \n is a real
  // line break inside the shell's quotes here, so each key stands on its own line for grep.
  double kcat_partition =
      have_kcat && partition >= 0
          ? shell_ms("kcat -C -e -o beginning -q -p " + std::to_string(partition) +
                     " -f '%k\n' -b " + broker_address() + " -t " + topic + " | grep -c " + key +
                     " >/dev/null")
          : -1;

  std::vector<std::string> ten = fill_ten_topics();
  json contains = {{"field", "value"}, {"op", "contains"}, {"text", kNeedle}};
  // Warms up the new topics before the timed run, as was done for the big one.
  timed_search(backend, "", contains, {{"topics", ten}});
  SearchRun ten_topics = timed_search(backend, "", contains, {{"topics", ten}});

  print_row("find by key (reads 1 of 500 partitions)", ms_text(narrowed.total_ms),
            "kcat -p <its partition> | grep", ms_text(kcat_partition), "< 100 ms, beats kcat");
  print_row("  the same key over all partitions", ms_text(everywhere.total_ms), "", "-",
            ">= 5x the find by key");
  print_row("search, 10 topics x 100,000 records", ms_text(ten_topics.total_ms),
            "search, 1 topic x 1,000,000 records", ms_text(one_topic_ms), "<= 1.2x one topic");
  // produce_keyed wrote 20 records with this key, and the ten topics hold four needles. A mismatch
  // is only reported, after the rows are printed.
  if (narrowed.matches != 20 || everywhere.matches != 20 || ten_topics.matches != 4)
    std::fprintf(stderr, "unexpected match counts: %lld %lld %lld\n", (long long)narrowed.matches,
                 (long long)everywhere.matches, (long long)ten_topics.matches);
}

}  // namespace

void run_search_bench() {
  const std::string topic = unique_name("bench-search"), probe_topic = unique_name("bench-probe");
  fill_topic(topic);
  KafkaSeed().create_topic(probe_topic, 1);
  const std::string server = broker_address();
  BackendProcess backend;

  // The first search also warms the broker's page cache, as the references then find it.
  json contains = {{"field", "value"}, {"op", "contains"}, {"text", kNeedle}};
  timed_search(backend, topic, contains);
  SearchRun by_text = timed_search(backend, topic, contains);
  // The closing quote in the pattern matches the one that ends the note field, right after the
  // needle's four hex digits.
  SearchRun by_regex = timed_search(
      backend, topic, {{"field", "value"}, {"op", "regex"}, {"text", "needle-[0-9a-f]{4}\""}});
  SearchRun by_json = timed_search(
      backend, topic,
      {{"field", "json"}, {"path", "user.id"}, {"op", "equals"}, {"text", "99999999"}});
  double floor = plain_read_ms(topic);
  bool have_kcat = std::system("command -v kcat >/dev/null 2>&1") == 0;
  double kcat_grep = have_kcat ? shell_ms("kcat -C -e -o beginning -q -f '%s\\n' -b " + server +
                                          " -t " + topic + " | grep -c " + kNeedle + " >/dev/null")
                               : -1;
  // The console consumer does not stop at the end of a topic, so --max-messages ends it; the topic
  // must hold at least kRecords records by now. Its time includes starting the JVM.
  double console =
      shell_ms("java -Xmx512m -cp '" + std::string(std::getenv("RAVLIN_KAFKA_CLI_CLASSPATH")) +
               "' org.apache.kafka.tools.consumer.ConsoleConsumer --bootstrap-server " + server +
               " --topic " + topic + " --from-beginning --max-messages " +
               std::to_string(kRecords) + " >/dev/null 2>&1");
  double stop = stop_latency_ms(backend, topic, probe_topic);
  // Adds a record to the topic, so it comes after the reads that are timed against each other.
  double tail = tail_latency_ms(backend, topic);

  std::printf(
      "\nSearch over %d records of about 220 bytes in %d partitions (other work on the machine "
      "shares the CPU):\n",
      kRecords, kPartitions);
  print_row("search, value contains (5 matches)", ms_text(by_text.total_ms), "kcat -e | grep -c",
            ms_text(kcat_grep), ">= 2x faster than kcat");
  print_row("  records per second", rate_text(by_text.total_ms), "kcat records per second",
            rate_text(kcat_grep), "");
  print_row("search, regular expression", ms_text(by_regex.total_ms),
            "Java console consumer > /dev/null", ms_text(console), ">= 3x faster than Java");
  print_row("search, JSON field user.id equals", ms_text(by_json.total_ms),
            "plain librdkafka read loop (floor)", ms_text(floor), "<= 1.5x the floor");
  print_row("first match reaches the client", ms_text(by_text.first_match_ms), "", "-", "< 300 ms");
  print_row("Stop ends the scan (slot free again)", ms_text(stop), "", "-", "< 200 ms");
  print_row("live tail sees a new record", ms_text(tail), "", "-", "< 1 s");
  // The highest sample of the three timed searches, turned from KiB into units of 1,024 KiB:
  // 51,200 prints as 50.0. The warm-up, stop and tail runs are not part of it.
  std::printf(
      "| %-44s | %10.1f MB | %-40s | %13s | %-22s |\n", "peak resident memory during the searches",
      double(std::max({by_text.peak_rss_kib, by_regex.peak_rss_kib, by_json.peak_rss_kib})) / 1024,
      "", "-", "< 100 MB");
  // Writes 20 more records to the big topic, so it runs last; the text search timed earlier is the
  // reference for the ten topics.
  run_key_and_topics_rows(backend, topic, by_text.total_ms);
  if (by_text.matches != 5 || by_regex.matches != 5 || by_json.matches != 5)
    std::fprintf(stderr, "unexpected match counts: %lld %lld %lld\n", (long long)by_text.matches,
                 (long long)by_regex.matches, (long long)by_json.matches);
}

}  // namespace ravlin::testing
