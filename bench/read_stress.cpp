// The stress row of the benchmark: hundreds of message reads on fresh and reused backends while
// both cores are kept busy, each answer compared with the true one worked out from an independent
// read of the topic. A read that misses a partition's records under load must show up here as an
// inexact answer, never as a quiet difference in the answer.
//
// The topic: 500 partitions of 2,000 records of 220 bytes; record n sits at partition n % 500,
// offset n / 500, with the timestamp base + n.
#include "read_stress.h"

#include <librdkafka/rdkafka.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/plain_read.h"

namespace ravlin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const char* const kStressTopic = "bench-stress";
constexpr int kPartitions = 500;
constexpr int kPerPartition = 2000;
constexpr int kRecords = kPartitions * kPerPartition;

// A record's place: (timestamp, partition, offset), the order answers are sorted by.
using Place = std::tuple<int64_t, int32_t, int64_t>;

// Per partition, the timestamps of its records in offset order (its log starts at offset 0).
using Truth = std::vector<std::vector<int64_t>>;

rd_kafka_t* plain_client(rd_kafka_type_t type) {
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  if (type == RD_KAFKA_CONSUMER) {
    rd_kafka_conf_set(conf, "group.id", "bench-stress-truth", err, sizeof err);
    rd_kafka_conf_set(conf, "enable.auto.commit", "false", err, sizeof err);
    rd_kafka_conf_set(conf, "enable.partition.eof", "true", err, sizeof err);
  } else {
    rd_kafka_conf_set(conf, "linger.ms", "20", err, sizeof err);
    rd_kafka_conf_set(conf, "queue.buffering.max.messages", "1000000", err, sizeof err);
  }
  return rd_kafka_new(type, conf, err, sizeof err);
}

// The end offset of every partition, or an empty list when the topic does not exist.
std::vector<int64_t> end_offsets(rd_kafka_t* rk) {
  std::vector<int64_t> ends;
  for (int p = 0; p < kPartitions; ++p) {
    int64_t low = 0, high = 0;
    if (rd_kafka_query_watermark_offsets(rk, kStressTopic, p, &low, &high, 10000)) return {};
    ends.push_back(high);
  }
  return ends;
}

void fill_topic() {
  std::fprintf(stderr, "building %s (%d x %d records) ...\n", kStressTopic, kPartitions,
               kPerPartition);
  {
    KafkaSeed seed;
    seed.create_topics({kStressTopic}, kPartitions, {{"retention.ms", "-1"}},
                       std::chrono::minutes(5));
  }
  rd_kafka_t* rk = plain_client(RD_KAFKA_PRODUCER);
  const int64_t base = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() -
                       2 * int64_t(kRecords);
  std::string value(220, 's');
  for (int n = 0; n < kRecords; ++n) {
    while (rd_kafka_producev(
               rk, RD_KAFKA_V_TOPIC(kStressTopic), RD_KAFKA_V_PARTITION(n % kPartitions),
               RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
               RD_KAFKA_V_VALUE(value.data(), value.size()), RD_KAFKA_V_TIMESTAMP(base + n),
               RD_KAFKA_V_END) == RD_KAFKA_RESP_ERR__QUEUE_FULL)
      rd_kafka_poll(rk, 10);
    rd_kafka_poll(rk, 0);
  }
  if (rd_kafka_flush(rk, 300000)) std::fprintf(stderr, "not every record was delivered\n");
  rd_kafka_destroy(rk);
}

// Reads every record's timestamp with a plain consumer of its own, apart from the backend.
Truth read_truth(const std::vector<int64_t>& ends) {
  rd_kafka_t* rk = plain_client(RD_KAFKA_CONSUMER);
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(kPartitions);
  for (int p = 0; p < kPartitions; ++p)
    rd_kafka_topic_partition_list_add(list, kStressTopic, p)->offset = RD_KAFKA_OFFSET_BEGINNING;
  rd_kafka_assign(rk, list);
  rd_kafka_topic_partition_list_destroy(list);
  Truth truth(kPartitions);
  int64_t wanted = 0;
  for (int p = 0; p < kPartitions; ++p) wanted += ends[size_t(p)];
  int64_t got = 0;
  auto deadline = Clock::now() + std::chrono::minutes(3);
  while (got < wanted && Clock::now() < deadline) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 200);
    if (!m) continue;
    if (!m->err && m->partition >= 0 && m->partition < kPartitions) {
      auto& times = truth[size_t(m->partition)];
      if (m->offset == int64_t(times.size()) && m->offset < ends[size_t(m->partition)]) {
        times.push_back(rd_kafka_message_timestamp(m, nullptr));
        ++got;
      }
    }
    rd_kafka_message_destroy(m);
  }
  rd_kafka_destroy(rk);
  if (got < wanted)
    std::fprintf(stderr, "the independent read got %lld of %lld records\n", (long long)got,
                 (long long)wanted);
  return truth;
}

// What "earliest", "timestamp" and "latest" must answer: the `limit` first (or, for latest,
// last) in (timestamp, partition, offset) order of what each partition offers.
std::vector<Place> true_answer(const Truth& truth, const std::string& position, int64_t time,
                               int limit) {
  std::vector<Place> offered;
  for (int p = 0; p < kPartitions; ++p) {
    const auto& times = truth[size_t(p)];
    int64_t size = int64_t(times.size()), from = 0, to = size;
    if (position == "timestamp")
      from = std::lower_bound(times.begin(), times.end(), time) - times.begin();
    if (position == "latest")
      from = std::max<int64_t>(0, size - limit);
    else
      to = std::min<int64_t>(size, from + limit);
    for (int64_t o = from; o < to; ++o) offered.emplace_back(times[size_t(o)], p, o);
  }
  std::sort(offered.begin(), offered.end());
  if (position == "latest") std::reverse(offered.begin(), offered.end());
  if (offered.size() > size_t(limit)) offered.resize(size_t(limit));
  return offered;
}

std::vector<Place> answered(const json& messages) {
  std::vector<Place> places;
  for (const auto& m : messages)
    places.emplace_back(m.value("timestamp", int64_t(0)), m.value("partition", 0),
                        m.value("offset", int64_t(0)));
  return places;
}

// Which partitions' records the answer lacks, for the report of an inexact answer.
std::string missing_partitions(const std::vector<Place>& want, const std::vector<Place>& got) {
  std::set<Place> have(got.begin(), got.end());
  std::set<int32_t> missing;
  for (const auto& place : want)
    if (!have.count(place)) missing.insert(std::get<1>(place));
  std::string text;
  for (int32_t p : missing) text += (text.empty() ? "" : ",") + std::to_string(p);
  return text.empty() ? "none (order differs)" : text;
}

// Two processes spinning for as long as the stress runs, so both cores are busy.
class BusyCores {
 public:
  BusyCores() {
    for (int i = 0; i < 2; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

struct Tally {
  int reads = 0;
  int inexact = 0;
  int failed = 0;
};

void check(Tally& tally, const std::string& what, const std::vector<Place>& want,
           const std::vector<Place>& got) {
  ++tally.reads;
  if (got == want) return;
  ++tally.inexact;
  std::fprintf(stderr, "INEXACT %s: %zu records, %zu expected; partitions missing: %s\n",
               what.c_str(), got.size(), want.size(), missing_partitions(want, got).c_str());
}

void query_once(const BackendProcess& backend, Tally& tally, const Truth& truth,
                const std::string& position, int64_t time, int limit) {
  json body = {{"cluster", plaintext_connection()},
               {"topic", kStressTopic},
               {"partition", nullptr},
               {"position", position},
               {"timestamp", position == "timestamp" ? json(time) : json(nullptr)},
               {"limit", limit},
               {"preview", true},
               {"base64Only", true}};
  std::string what = position + " " + std::to_string(limit) +
                     (position == "timestamp" ? " at " + std::to_string(time) : "");
  Answer a = backend.post("/api/messages/query", body);
  if (a.status != 200) {
    ++tally.reads;
    ++tally.failed;
    std::fprintf(stderr, "FAILED %s: HTTP %d %s\n", what.c_str(), a.status, a.text.c_str());
    return;
  }
  check(tally, what, true_answer(truth, position, time, limit),
        answered(a.body.value("messages", json::array())));
}

// A search of every record from a time on (no conditions): its matches must be exactly the
// records the topic holds from then on, in any order.
void search_once(const BackendProcess& backend, Tally& tally, const Truth& truth, int64_t time) {
  json body = {{"cluster", plaintext_connection()},
               {"topic", kStressTopic},
               {"start", "timestamp"},
               {"timestamp", time},
               {"maxMatches", 10000}};
  std::string what = "search from " + std::to_string(time);
  StreamedAnswer a = stream_post(backend, "/api/messages/search", body);
  const json* done = a.last("done");
  if (a.status != 200 || !done) {
    ++tally.reads;
    ++tally.failed;
    std::fprintf(stderr, "FAILED %s: HTTP %d\n", what.c_str(), a.status);
    return;
  }
  std::vector<Place> want;
  for (int p = 0; p < kPartitions; ++p) {
    const auto& times = truth[size_t(p)];
    for (size_t o = size_t(std::lower_bound(times.begin(), times.end(), time) - times.begin());
         o < times.size(); ++o)
      want.emplace_back(times[o], p, int64_t(o));
  }
  std::vector<Place> got;
  for (const auto& line : a.of_type("match")) {
    const json& m = line["record"];
    got.emplace_back(m.value("timestamp", int64_t(0)), m.value("partition", 0),
                     m.value("offset", int64_t(0)));
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  check(tally, what, want, got);
  if (done->value("reason", "") != "end")
    std::fprintf(stderr, "%s ended early: %s\n", what.c_str(), done->dump().c_str());
}

}  // namespace

StressResult run_read_stress(int rounds) {
  {
    rd_kafka_t* rk = plain_client(RD_KAFKA_CONSUMER);
    std::vector<int64_t> ends = end_offsets(rk);
    rd_kafka_destroy(rk);
    bool built =
        ends.size() == size_t(kPartitions) &&
        std::all_of(ends.begin(), ends.end(), [](int64_t e) { return e == kPerPartition; });
    if (!built) fill_topic();
  }
  rd_kafka_t* rk = plain_client(RD_KAFKA_CONSUMER);
  std::vector<int64_t> ends = end_offsets(rk);
  rd_kafka_destroy(rk);
  Truth truth = read_truth(ends);
  int64_t first = INT64_MAX, last = INT64_MIN;
  for (const auto& times : truth)
    if (!times.empty()) {
      first = std::min(first, times.front());
      last = std::max(last, times.back());
    }

  StressResult result;
  Tally tally;
  std::mt19937_64 random(20261217);
  auto start = Clock::now();
  {
    BusyCores busy;
    std::unique_ptr<BackendProcess> backend;
    for (int round = 0; round < rounds; ++round) {
      // Every third round on a fresh backend, whose consumers meet the topic for the first time.
      if (!backend || round % 3 == 0) backend = std::make_unique<BackendProcess>();
      std::uniform_int_distribution<int64_t> any_time(first, last);
      int64_t late = last - 5000 + int64_t(random() % 3000);
      for (int limit : {1000, 100}) {
        query_once(*backend, tally, truth, "earliest", 0, limit);
        query_once(*backend, tally, truth, "latest", 0, limit);
        query_once(*backend, tally, truth, "timestamp", any_time(random), limit);
      }
      search_once(*backend, tally, truth, late);
    }
  }
  result.reads = tally.reads;
  result.inexact = tally.inexact;
  result.failed = tally.failed;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace ravlin::testing
