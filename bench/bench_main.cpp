// ravlin-bench: builds a large state on the bench broker and times the backend's operations,
// each beside the same work done by Kafka's own tools or kcat. Prints one table.
//
// Needs RAVLIN_KAFKA_PLAINTEXT and RAVLIN_KAFKA_CLI_CLASSPATH (scripts/bench.sh sets both).
#include <librdkafka/rdkafka.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "read_stress.h"
#include "search_bench.h"

namespace ravlin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Fills a Kafka broker with topics, records and committed offsets, then runs the backend as a
// separate process and times its answers beside kcat, Kafka's command-line tools and a plain
// librdkafka reader. An environment variable picks one set of rows, or everything runs in turn.
// State has to be built before it is measured, and the time noted halfway through writing the read
// topic feeds the "timestamp" queries later. Times travel as plain milliseconds or inside a Usage,
// and a negative one means not measured. Tables go to stdout, progress and failures to stderr, so
// a reported failure does not break up a table.
constexpr int kTopics = 100;
constexpr int kPartitionsPerTopic = 10;
constexpr int kNewestPartitions = 12;
// Over 12 partitions this makes 240,000 records. build_state commits half of it in each partition,
// so the bench group lags by 10,000 per partition.
constexpr int kNewestRecordsPerPartition = 20000;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the work one after another and takes the middle time, so a single slow run does not move
// the result. With an even count it is the upper of the two middle values: index 5 of 10 sorted
// times. `runs` must be at least 1, as an empty list has no middle.
double median_of(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    times.push_back(millis_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The time covers the shell and the program's own start, which for the Java tools includes the
// JVM. Output is thrown away so that a terminal does not slow the command down. A command that
// fails is named on stderr, but its time still counts.
double timed_command(const std::string& command, int runs = 1) {
  return median_of(runs, [&] {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
      std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

// The classpath variable must be set, because a null pointer cannot become a std::string; run()
// checks it before anything gets here. The single quotes keep the shell from expanding a `*` in
// the classpath, which Java expands itself.
std::string kafka_tool(const std::string& main_class) {
  return "java -Xmx512m -cp '" + std::string(std::getenv("RAVLIN_KAFKA_CLI_CLASSPATH")) + "' " +
         main_class;
}

// Reads the resident size from the VmRSS line of /proc, which gives it in kB; std::stol skips the
// blanks before the number and stops at the unit. A process that is gone has no such line, so the
// answer is -1, which can never raise a peak in measure().
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Counted over all clients from bench_client. A plain int is enough because librdkafka runs the
// delivery callback on the thread that calls poll or flush, and the producing code does both on
// one thread.
int failed_deliveries = 0;

// Runs once per record when its delivery is settled. Only the first error is printed, since a
// broker that is down would otherwise print one line per record; build_state reports the total.
void count_failures(rd_kafka_t*, const rd_kafka_message_t* m, void*) {
  if (m->err && failed_deliveries++ == 0)
    std::fprintf(stderr, "delivery failed: %s\n", rd_kafka_err2str(m->err));
}

// Producers and the admin calls share this setup. The delivery callback must be on the
// configuration before rd_kafka_new, which takes ownership of the configuration when it succeeds,
// so it is not destroyed here. The caller destroys the client.
rd_kafka_t* bench_client(rd_kafka_type_t type) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set_dr_msg_cb(conf, count_failures);
  char err[512];
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  // Waiting up to 20 ms lets records gather into batches; sent one by one, the million records of
  // the read topic would take far longer.
  rd_kafka_conf_set(conf, "linger.ms", "20", err, sizeof err);
  rd_kafka_conf_set(conf, "queue.buffering.max.messages", "1000000", err, sizeof err);
  return rd_kafka_new(type, conf, err, sizeof err);
}

// Queues records without waiting for their delivery, so the caller has to flush before it counts
// on them or destroys the client. All records carry the same value and no key, and the partition
// is given outright, so no partitioner spreads them.
void produce_many(rd_kafka_t* rk, const std::string& topic, int partition, int count,
                  const std::string& value) {
  for (int i = 0; i < count; ++i) {
    rd_kafka_resp_err_t err;
    // A full local queue is not an error here. Polling serves delivery reports, which frees room
    // in the queue, and the same record is then tried again; without the poll the loop could spin
    // forever. Any other error leaves the loop and is printed, and the next record follows.
    while ((err = rd_kafka_producev(
                rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
                RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()), RD_KAFKA_V_END)) ==
           RD_KAFKA_RESP_ERR__QUEUE_FULL)
      rd_kafka_poll(rk, 10);
    if (err)
      std::fprintf(stderr, "produce to %s failed: %s\n", topic.c_str(), rd_kafka_err2str(err));
    // Serves waiting delivery reports without blocking, so they do not pile up until the final
    // flush.
    rd_kafka_poll(rk, 0);
  }
}

// Builds the state behind the overview, metrics, newest-records and group describe rows. Topics
// come first, then records, and the group's offsets are committed only after the flush, when the
// records they point into have been sent.
void build_state(const std::string& newest_topic, const std::string& group) {
  std::fprintf(stderr, "building %d partitions over %d topics, %d records in '%s' ...\n",
               kTopics * kPartitionsPerTopic, kTopics,
               kNewestPartitions * kNewestRecordsPerPartition, newest_topic.c_str());
  rd_kafka_t* rk = bench_client(RD_KAFKA_PRODUCER);
  std::vector<std::string> names;
  for (int t = 0; t < kTopics; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "bench-wide-%03d", t);
    names.push_back(name);
  }
  {
    KafkaSeed seed;
    seed.create_topics(names, kPartitionsPerTopic, {}, std::chrono::minutes(5));
    seed.create_topics({newest_topic}, kNewestPartitions, {}, std::chrono::minutes(5));
  }
  // Partitions of one topic get the same count, from 1 to 5 by topic number: topic 7 gets 3 in
  // each. Over 100 topics of 10 partitions that is 3,000 records.
  for (int t = 0; t < kTopics; ++t)
    for (int p = 0; p < kPartitionsPerTopic; ++p)
      produce_many(rk, names[size_t(t)], p, 1 + (t % 5), "wide");
  std::string value(200, 'x');
  // The partition loop is the inner one, so the partitions grow side by side and the newest
  // records are spread over all twelve. Filling one partition after another would put the newest
  // 1,000 into the last one alone.
  for (int i = 0; i < kNewestRecordsPerPartition; ++i)
    for (int p = 0; p < kNewestPartitions; ++p) produce_many(rk, newest_topic, p, 1, value);
  // A flush answers an error when records are still waiting after five minutes. It also serves the
  // last delivery reports, so the failure count is read only after it.
  if (rd_kafka_flush(rk, 300000)) std::fprintf(stderr, "not every record was delivered in time\n");
  if (failed_deliveries) std::fprintf(stderr, "%d records were not delivered\n", failed_deliveries);
  rd_kafka_destroy(rk);
  KafkaSeed seed;
  std::map<std::pair<std::string, int>, int64_t> offsets;
  for (int p = 0; p < kNewestPartitions; ++p)
    offsets[{newest_topic, p}] = kNewestRecordsPerPartition / 2;
  seed.commit(group, offsets);
}

// Times a cold start from just before the fork until the health call first answers 200. Each call
// takes a new free port and token, so runs do not meet each other. The answer is -1 when the
// backend is not healthy within five seconds.
double start_to_healthy_ms() {
  std::string token = random_token();
  int port = free_port();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::string a1 = "--server.port=" + std::to_string(port), a2 = "--server.address=127.0.0.1",
                a3 = "--app.auth.token=" + token;
    execl(RAVLIN_BACKEND_BINARY, RAVLIN_BACKEND_BINARY, a1.c_str(), a2.c_str(), a3.c_str(),
          nullptr);
    // Reached only when execl fails. _exit ends the child at once, without flushing the stdout
    // buffer it inherited, which would print the parent's pending rows twice.
    _exit(127);
  }
  httplib::Client client("127.0.0.1", port);
  // A connection attempt gives up after 100 ms, so one that hangs cannot use up the five seconds.
  client.set_connection_timeout(0, 100000);
  double took = -1;
  while (millis_since(start) < 5000) {
    auto r = client.Get("/api/health", {{"Authorization", "Bearer " + token}});
    if (r && r->status == 200) {
      took = millis_since(start);
      break;
    }
    // The pause between attempts bounds how late a ready backend is noticed, about half a
    // millisecond against a target of 100 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(pid, SIGKILL);
  // Without the wait each killed backend would stay behind as a zombie until the bench ends.
  waitpid(pid, nullptr, 0);
  return took;
}

// A negative time is one not measured, shown as "-".
void row(const char* what, double ours, const std::string& reference, double theirs,
         const char* target) {
  auto cell = [](double ms) {
    char text[32];
    if (ms < 0) return std::string("-");
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return std::string(text);
  };
  std::printf("| %-44s | %13s | %-40s | %13s | %-22s |\n", what, cell(ours).c_str(),
              reference.c_str(), cell(theirs).c_str(), target);
}

// ---- Message reads, memory and a cluster of many topics ----
// A topic of 500 partitions x 2,000 records of about 220 bytes; 50 records of 1 MiB as text and
// as bytes that are not UTF-8; topics up to kAllTopics in all; 2,000 groups with committed offsets.
constexpr int kReadPartitions = 500;
// With 500 partitions this makes 1,000,000 records, and the newest 1,000 are two per partition
// when the partitions grow evenly. That is why `kcat -o -2` is the match for the "latest" query of
// 1,000.
constexpr int kReadRecordsPerPartition = 2000;
constexpr int kLargeRecords = 50;
// Every partition holds a file open in the broker, and this machine's hard limit is 20,000
// open files: 16,000 topics is what fits beside the rest. Raise it with the limit.
constexpr int kAllTopics = 16000;
constexpr int kGroups = 2000;
const char* const kReadTopic = "bench-reads";
const char* const kLargeTextTopic = "bench-large-text";
const char* const kLargeBinaryTopic = "bench-large-binary";

// One measurement. Each field starts at -1, meaning not measured, and the row printers test for
// that before they show a reference. measure() fills in the broker's part only when it knows the
// broker's process, and the answer size is set by the caller.
struct Usage {
  double wall_ms = -1;
  double cpu_ms = -1;
  double peak_mb = -1;
  double broker_cpu_ms = -1;  // the bench broker's CPU time meanwhile
  double answer_mb = -1;      // the size of a query's answer
};

// CPU time a process has used since it started, user and system together, so a span is the
// difference of two calls. It counts in clock ticks: at 100 ticks a second, 250 ticks are 2,500 ms
// and nothing finer than 10 ms shows.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses, and it may itself hold blanks and
  // parentheses. Splitting after the last one keeps the field numbers right; the +2 steps over it
  // and the blank that follows.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  // Field 3 comes first after the name. Eleven fields, 3 to 13, are skipped to reach 14 and 15,
  // the user and system ticks.
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Runs `work` while sampling the process's resident memory every few milliseconds.
Usage measure(pid_t pid, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  // Starting from the present size means even work shorter than one sample has a peak. From here
  // on only the sampler writes the value, so its separate compare and store cannot lose an update.
  std::atomic<long> peak{rss_kib(pid)};
  std::thread sampler([&] {
    while (!done) {
      long now = rss_kib(pid);
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // On two cores the broker's work is part of a read's wall time: it is measured beside ours.
  const char* broker = std::getenv("RAVLIN_KAFKA_BROKER_PID");
  pid_t broker_pid = broker ? pid_t(std::atol(broker)) : 0;
  double broker_before = broker_pid ? cpu_ms(broker_pid) : 0;
  double cpu_before = cpu_ms(pid);
  auto start = Clock::now();
  work();
  Usage u;
  // The wall time is taken before the CPU figures, so reading /proc is not counted in it.
  u.wall_ms = millis_since(start);
  u.cpu_ms = cpu_ms(pid) - cpu_before;
  if (broker_pid) u.broker_cpu_ms = cpu_ms(broker_pid) - broker_before;
  // The sampler has to be told to stop and be joined before the peak is read. A thread still
  // joinable when it is destroyed would end the whole program.
  done = true;
  sampler.join();
  u.peak_mb = double(peak) / 1024;
  return u;
}

// Runs shell commands at once; wall time until the last ends and the largest peak memory.
Usage run_commands(const std::vector<std::string>& commands) {
  auto start = Clock::now();
  // All children are started before the first is waited for, which is what makes them run side by
  // side.
  std::vector<pid_t> children;
  for (const auto& c : commands) {
    pid_t pid = fork();
    if (pid == 0) {
      // With exec a simple command takes the shell's place. In a pipeline the shell stays and
      // waits for the parts, whose use then counts towards it.
      std::string line = "exec " + c + " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
      _exit(127);
    }
    children.push_back(pid);
  }
  Usage u;
  long peak = 0;
  for (pid_t pid : children) {
    int status = 0;
    rusage ru{};
    // wait4 gives the use of this child and of the descendants it has waited for. Waiting in
    // starting order is fine: a child that ended earlier keeps its figures until it is collected,
    // and the loop still ends with the last one.
    wait4(pid, &status, 0, &ru);
    // Linux gives ru_maxrss in KiB, for the largest single process and not a sum. Eight kcat runs
    // of 20 MB each therefore show as 20 MB, while their CPU times are added up.
    peak = std::max(peak, ru.ru_maxrss);
    // The field starts at -1 for not measured, so it is lifted to 0 before the first child's time
    // is added.
    u.cpu_ms = std::max(0.0, u.cpu_ms) + double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
    if (!WIFEXITED(status) || WEXITSTATUS(status))
      std::fprintf(stderr, "reference command failed\n");
  }
  u.wall_ms = millis_since(start);
  u.peak_mb = double(peak) / 1024;
  return u;
}

// Posts without parsing the answer, so the client's parsing is not counted; answers the size.
size_t post_unparsed(const BackendProcess& backend, const std::string& path, const json& body) {
  // A client per call lets threads post at once without sharing a connection. Failure is printed
  // and answered as 0, which the concurrent row uses to count the answers that came.
  httplib::Client client("127.0.0.1", backend.port());
  client.set_read_timeout(120, 0);
  auto r = client.Post(path, {{"Authorization", "Bearer " + backend.token()}}, body.dump(),
                       "application/json");
  if (!r || r->status != 200) {
    std::fprintf(stderr, "%s failed: %s\n", path.c_str(),
                 r ? r->body.substr(0, 300).c_str() : "no answer");
    return 0;
  }
  return r->body.size();
}

// Commits an offset for each of many groups with concurrent admin calls on one client.
void commit_groups(rd_kafka_t* rk, int count, const std::string& topic) {
  rd_kafka_queue_t* q = rd_kafka_queue_new(rk);
  for (int g = 0; g < count; ++g) {
    char name[32];
    std::snprintf(name, sizeof name, "bench-many-%04d", g);
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
    // Groups are spread over partitions and offsets by number: group 1234 commits offset 35 in
    // partition 234. Offsets run from 1 to 100 and each partition holds 2,000 records, so a group
    // lags by 1,900 to 1,999.
    rd_kafka_topic_partition_list_add(list, topic.c_str(), g % kReadPartitions)->offset =
        1 + g % 100;
    rd_kafka_AlterConsumerGroupOffsets_t* alter =
        rd_kafka_AlterConsumerGroupOffsets_new(name, list);
    rd_kafka_AlterConsumerGroupOffsets(rk, &alter, 1, nullptr, q);
    // librdkafka copies the list into the request and the request into its own operation, so both
    // can be freed while the call is still under way.
    rd_kafka_AlterConsumerGroupOffsets_destroy(alter);
    rd_kafka_topic_partition_list_destroy(list);
  }
  int failed = 0;
  // One event comes back per request, in no fixed order, so as many are collected as were sent. No
  // event within 60 seconds counts as a failure, as does an event that carries an error.
  for (int g = 0; g < count; ++g) {
    rd_kafka_event_t* e = rd_kafka_queue_poll(q, 60000);
    if (!e || rd_kafka_event_error(e)) ++failed;
    if (e) rd_kafka_event_destroy(e);
  }
  if (failed) std::fprintf(stderr, "%d group commits failed\n", failed);
  rd_kafka_queue_destroy(q);
}

// Answers the time, in ms since the epoch, at which half the read topic had been written.
// `reads_only` builds just the read topics: no topics to fill the cluster, no groups.
int64_t build_read_state(int existing_topics, bool reads_only = false) {
  // The 3 stands for the read topic and the two large ones. In a full run 101 topics exist
  // already, so 15,896 small ones bring the total to 16,000, and the partitions to 17,410.
  int tiny = reads_only ? 0 : kAllTopics - existing_topics - 3;
  std::fprintf(
      stderr,
      "building %s (%d x %d records), 2 x %d records of 1 MiB, %d more topics, %d groups ...\n",
      kReadTopic, kReadPartitions, kReadRecordsPerPartition, kLargeRecords, tiny, kGroups);
  rd_kafka_t* rk = bench_client(RD_KAFKA_PRODUCER);
  char err[512];
  std::vector<std::string> names;
  for (int t = 0; t < tiny; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "bench-tiny-%05d", t);
    names.push_back(name);
  }
  {
    KafkaSeed seed;
    seed.create_topics({kReadTopic}, kReadPartitions, {}, std::chrono::minutes(5));
    seed.create_topics({kLargeTextTopic, kLargeBinaryTopic}, 1, {{"max.message.bytes", "4194304"}},
                       std::chrono::minutes(5));
    seed.create_topics(names, 1, {}, std::chrono::minutes(5));
  }

  std::string value(220, 'r');
  int64_t halfway = 0;
  // Record i goes to every partition before record i + 1, so offsets and times advance together
  // across all 500. That is what lets a single time cut the whole topic in half.
  for (int i = 0; i < kReadRecordsPerPartition; ++i) {
    if (i == kReadRecordsPerPartition / 2) {
      // The flush comes before the clock is read, so the first 1,000 records of each partition are
      // stamped no later than the halfway time and the rest no earlier. By default the producer
      // stamps a record when it is queued.
      rd_kafka_flush(rk, 300000);
      halfway = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    }
    for (int p = 0; p < kReadPartitions; ++p) produce_many(rk, kReadTopic, p, 1, value);
  }
  if (rd_kafka_flush(rk, 300000)) std::fprintf(stderr, "not every record was delivered in time\n");
  rd_kafka_destroy(rk);

  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  // A record of 1 MiB with its overhead is over the default limits of both client and broker. This
  // setting and the topics' max.message.bytes are needed together; with one alone the records are
  // refused.
  rd_kafka_conf_set(conf, "message.max.bytes", "4194304", err, sizeof err);
  rd_kafka_conf_set(conf, "linger.ms", "0", err, sizeof err);
  rd_kafka_t* large = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  std::string text(1 << 20, 'a'), binary(1 << 20, '\0');
  for (size_t i = 0; i < binary.size(); ++i)
    binary[i] = char(0x80 + i % 64);  // continuation bytes alone: never UTF-8
  // Flushing after each pair keeps no more than two of the large records waiting at a time.
  for (int i = 0; i < kLargeRecords; ++i) {
    produce_many(large, kLargeTextTopic, 0, 1, text);
    produce_many(large, kLargeBinaryTopic, 0, 1, binary);
    rd_kafka_flush(large, 60000);
  }
  rd_kafka_destroy(large);

  if (!reads_only) {
    rd_kafka_t* admin = bench_client(RD_KAFKA_PRODUCER);
    commit_groups(admin, kGroups, kReadTopic);
    rd_kafka_destroy(admin);
  }
  // New leaders settle in the broker's metadata a moment after they are elected.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return halfway;
}

// The time of the read topic's record written halfway, or -1 when there is no such topic yet.
int64_t read_topic_halfway() {
  // Lets a later run reuse the topic instead of building it again. The halfway time itself is not
  // stored anywhere, so it is read back from a record's timestamp.
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "group.id", "bench-halfway", err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  int64_t halfway = -1;
  int64_t low = 0, high = 0;
  // The high watermark of partition 0 stands for the whole topic. Below 2,000 the topic is absent
  // or was not written to the end, and the answer stays -1, which makes the callers build it.
  if (rd_kafka_query_watermark_offsets(rk, kReadTopic, 0, &low, &high, 10000) == 0 &&
      high >= kReadRecordsPerPartition) {
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
    // Offset 1,000 is the first record written after the halfway flush. Assigning the partition
    // directly avoids joining a group, so no rebalance has to be waited for.
    rd_kafka_topic_partition_list_add(list, kReadTopic, 0)->offset = kReadRecordsPerPartition / 2;
    rd_kafka_assign(rk, list);
    rd_kafka_topic_partition_list_destroy(list);
    // At most 100 polls of 100 ms, about ten seconds. An event that carries an error is freed and
    // polling goes on.
    for (int i = 0; i < 100 && halfway < 0; ++i) {
      rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 100);
      if (m && !m->err) halfway = rd_kafka_message_timestamp(m, nullptr);
      if (m) rd_kafka_message_destroy(m);
    }
  }
  rd_kafka_destroy(rk);
  return halfway;
}

// The reference cell has three forms: a dash when nothing was measured, the time alone when the
// peak is unknown, and both otherwise. The backend's own figures are printed as they are.
void usage_row(const char* what, const Usage& ours, const std::string& reference,
               const Usage& theirs, const char* target) {
  char ours_text[64], theirs_text[64];
  std::snprintf(ours_text, sizeof ours_text, "%.0f ms, cpu %.0f, %.0f MB", ours.wall_ms,
                ours.cpu_ms, ours.peak_mb);
  if (theirs.wall_ms < 0)
    std::snprintf(theirs_text, sizeof theirs_text, "-");
  else if (theirs.peak_mb < 0)
    std::snprintf(theirs_text, sizeof theirs_text, "%.0f ms", theirs.wall_ms);
  else
    std::snprintf(theirs_text, sizeof theirs_text, "%.0f ms, %.0f MB", theirs.wall_ms,
                  theirs.peak_mb);
  std::printf("| %-44s | %-26s | %-34s | %-18s | %-26s |\n", what, ours_text, reference.c_str(),
              theirs_text, target);
}

// Where an answer's records lie: per partition, the first offset and how many records.
struct PartitionShare {
  int partition = 0;
  int64_t first_offset = 0;
  int64_t count = 0;
};

// Works out what to ask other readers for so that they read the same records. Offsets 1999 and
// 1998 of one partition become first offset 1998, count 2, whatever order the answer lists them
// in. The records of a partition are taken as one unbroken run. The map puts the shares in
// partition order.
std::vector<PartitionShare> shares_of_answer(const BackendProcess& backend, const json& body) {
  Answer a = backend.post("/api/messages/query", body);
  if (a.status != 200) std::fprintf(stderr, "/api/messages/query failed: %s\n", a.text.c_str());
  std::map<int, PartitionShare> by_partition;
  for (const auto& m : a.body.value("messages", json::array())) {
    int partition = m["partition"].get<int>();
    int64_t offset = m["offset"].get<int64_t>();
    auto [share, fresh] = by_partition.try_emplace(partition, PartitionShare{partition, offset, 0});
    share->second.first_offset = std::min(share->second.first_offset, offset);
    ++share->second.count;
  }
  std::vector<PartitionShare> shares;
  for (const auto& [partition, share] : by_partition) shares.push_back(share);
  return shares;
}

// kcat reading each partition's share, as many partitions at once as xargs runs.
std::string kcat_per_partition(const std::string& topic, const std::vector<PartitionShare>& shares,
                               int at_once) {
  // printf writes one line per share, such as `-p 7 -o 1998 -c 2`, and `xargs -L 1` starts one
  // kcat for each line with those arguments added at the end. An answer spread over 500 partitions
  // thus starts 500 processes, which is part of the measured cost.
  std::string lines = "printf '%s\\n'";
  for (const auto& s : shares)
    lines += " '-p " + std::to_string(s.partition) + " -o " + std::to_string(s.first_offset) +
             " -c " + std::to_string(s.count) + "'";
  return lines + " | xargs -P " + std::to_string(at_once) + " -L 1 kcat -C -q -e -b " +
         broker_address() + " -t " + topic;
}

// The plain librdkafka program reading the same shares.
std::string floor_read(const std::string& topic, const std::vector<PartitionShare>& shares) {
  std::string command =
      std::string(RAVLIN_FLOOR_READ_BINARY) + " " + broker_address() + " " + topic;
  // Each share is one argument, partition:first offset:count, for example 7:1998:2, and a single
  // process reads them all.
  for (const auto& s : shares)
    command += " " + std::to_string(s.partition) + ":" + std::to_string(s.first_offset) + ":" +
               std::to_string(s.count);
  return command;
}

// A reference measured beside a row: its wall time, CPU time and peak memory.
void reference_row(const std::string& reference, const Usage& theirs) {
  char text[64] = "";
  if (theirs.wall_ms >= 0)
    std::snprintf(text, sizeof text, "%.0f ms, cpu %.0f, %.0f MB", theirs.wall_ms, theirs.cpu_ms,
                  theirs.peak_mb);
  std::printf("| %-44s | %-26s | %-34s | %-18s | %-26s |\n", "", "", reference.c_str(), text, "");
}

// Measures first and prints afterwards, so that failures reported on the way do not land between
// rows. The read topics must exist, and `halfway` must be a time from the read topic. Memory
// figures depend on the order of the steps: the idle size is taken before the first query, the
// others after the large and the concurrent reads.
void read_rows(const json& cluster, int64_t halfway) {
  const std::string server = broker_address();
  // The page asks for bytes that are not UTF-8 once, as Base64 (`base64Only`).
  auto query = [&](const char* topic, const char* position, int limit, bool preview = false,
                   bool base64_only = true) {
    json body = {
        {"cluster", cluster},
        {"topic", topic},
        {"partition", nullptr},
        {"position", position},
        {"timestamp", std::string(position) == "timestamp" ? json(halfway) : json(nullptr)},
        {"limit", limit},
        {"preview", preview},
        {"base64Only", base64_only}};
    return body;
  };
  auto kcat = [&](const std::string& args) { return "kcat -C -q -e -b " + server + " " + args; };

  // Fresh backends: each one's first query builds the clients. What a cold client costs can
  // hang on where the client's own timers stand, so one backend may be lucky: three are
  // measured, each with its first and second query, and all three pairs are shown.
  constexpr int kFreshBackends = 3;
  std::string first_second;
  for (int i = 0; i < kFreshBackends; ++i) {
    // Lives for one round of the loop, so each round starts with a new process whose clients are
    // not built yet.
    BackendProcess fresh;
    auto once = [&] {
      return median_of(1, [&] {
        post_unparsed(fresh, "/api/messages/query", query(kReadTopic, "latest", 1000));
      });
    };
    double first = once();
    double second = once();
    first_second +=
        (i ? ", " : "") + std::to_string(int(first)) + " / " + std::to_string(int(second));
  }

  BackendProcess backend;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long idle_before = rss_kib(backend.pid());
  post_unparsed(backend, "/api/messages/query", query(kReadTopic, "latest", 10));  // clients built
  // Keeps the fastest run whole: its CPU time, peak and answer size belong to the same run as its
  // wall time, not to the best of each.
  auto best_of = [&](int runs, const json& body) {
    Usage best;
    for (int i = 0; i < runs; ++i) {
      size_t bytes = 0;
      Usage u = measure(backend.pid(),
                        [&] { bytes = post_unparsed(backend, "/api/messages/query", body); });
      u.answer_mb = double(bytes) / (1024 * 1024);
      if (best.wall_ms < 0 || u.wall_ms < best.wall_ms) best = u;
    }
    return best;
  };
  auto best_command = [&](int runs, const std::string& command) {
    Usage best;
    for (int i = 0; i < runs; ++i) {
      Usage u = run_commands({command});
      if (best.wall_ms < 0 || u.wall_ms < best.wall_ms) best = u;
    }
    return best;
  };
  Usage earliest = best_of(3, query(kReadTopic, "earliest", 1000));
  // With -c 1000 kcat stops after the first 1,000 records to arrive, from whichever partitions
  // answer first. Those need not be the records the backend gives, so the same-records rows are
  // measured as well.
  Usage earliest_kcat =
      best_command(3, kcat(std::string("-t ") + kReadTopic + " -o beginning -c 1000"));
  Usage latest = best_of(3, query(kReadTopic, "latest", 1000));
  Usage latest_kcat = best_command(3, kcat(std::string("-t ") + kReadTopic + " -o -2"));
  Usage from_time = best_of(3, query(kReadTopic, "timestamp", 1000));
  Usage from_time_kcat = best_command(
      3, kcat(std::string("-t ") + kReadTopic + " -o s@" + std::to_string(halfway) + " -c 1000"));

  // The same records as each answer, read by kcat partition by partition and by the floor.
  constexpr int kKcatAtOnce = 8;
  struct SameRecords {
    Usage kcat, floor;
    size_t partitions = 0;
  };
  auto same_records = [&](const char* position) {
    // This query is outside the timing, because it parses the whole answer to find the shares. The
    // figures then come from kcat and the plain reader alone.
    auto shares = shares_of_answer(backend, query(kReadTopic, position, 1000));
    SameRecords same;
    same.partitions = shares.size();
    same.kcat = best_command(2, kcat_per_partition(kReadTopic, shares, kKcatAtOnce));
    same.floor = best_command(3, floor_read(kReadTopic, shares));
    return same;
  };
  SameRecords earliest_same = same_records("earliest");
  SameRecords latest_same = same_records("latest");
  SameRecords from_time_same = same_records("timestamp");

  Usage large_text = best_of(3, query(kLargeTextTopic, "earliest", kLargeRecords));
  Usage large_binary = best_of(3, query(kLargeBinaryTopic, "earliest", kLargeRecords));
  // Without base64Only each record comes twice. A byte of this data turns into a three-byte
  // replacement character, and Base64 adds four thirds, so 50 MiB grows to about 216 MiB, against
  // about 67 for Base64 alone.
  Usage large_binary_twice = best_of(3, query(kLargeBinaryTopic, "earliest", kLargeRecords,
                                              /*preview=*/false, /*base64_only=*/false));
  Usage large_preview =
      best_of(3, query(kLargeBinaryTopic, "earliest", kLargeRecords, /*preview=*/true));
  std::string large_kcat_args = " -o beginning -c " + std::to_string(kLargeRecords);
  Usage large_text_kcat =
      best_command(3, kcat(std::string("-t ") + kLargeTextTopic + large_kcat_args));
  Usage large_binary_kcat =
      best_command(3, kcat(std::string("-t ") + kLargeBinaryTopic + large_kcat_args));

  // Text, binary as Base64 alone, text, binary as text and Base64 (a 216 MB answer), ...
  for (int i = 0; i < 10; ++i)
    post_unparsed(backend, "/api/messages/query",
                  query(i % 2 ? kLargeBinaryTopic : kLargeTextTopic, "earliest", kLargeRecords,
                        /*preview=*/false, /*base64_only=*/i % 4 != 3));
  // The pause lets the backend return memory before its idle size is read.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double idle_after_large = double(rss_kib(backend.pid())) / 1024;

  // Several threads add to the count, so it is atomic. The row shows it because a request that
  // failed early would make the time look better than it is.
  std::atomic<int> concurrent_answered{0};
  Usage concurrent = measure(backend.pid(), [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        if (post_unparsed(backend, "/api/messages/query", query(kReadTopic, "latest", 1000)) > 0)
          ++concurrent_answered;
      });
    for (auto& t : threads) t.join();
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double after_concurrent = double(rss_kib(backend.pid())) / 1024;
  Usage concurrent_kcat =
      run_commands(std::vector<std::string>(8, kcat(std::string("-t ") + kReadTopic + " -o -2")));

  Usage metrics =
      measure(backend.pid(), [&] { post_unparsed(backend, "/api/cluster/metrics", cluster); });
  Usage metrics_again =
      measure(backend.pid(), [&] { post_unparsed(backend, "/api/cluster/metrics", cluster); });
  if (metrics_again.wall_ms < metrics.wall_ms) metrics = metrics_again;
  Usage offsets_cli = run_commands({kafka_tool("org.apache.kafka.tools.GetOffsetShell") +
                                    " --bootstrap-server " + server + " --time -1"});
  Usage offsets_cli_earliest = run_commands({kafka_tool("org.apache.kafka.tools.GetOffsetShell") +
                                             " --bootstrap-server " + server + " --time -2"});
  // GetOffsetShell asks for one end of the partitions per run, -1 for the latest and -2 for the
  // earliest offsets. The metrics need both, so the two times are added; the peak shown is that of
  // the first run.
  offsets_cli.wall_ms += offsets_cli_earliest.wall_ms;

  std::printf(
      "\nMessage reads (best of 3; cpu = the backend's CPU time; MB = peak resident memory)\n\n");
  std::printf("| %-44s | %-26s | %-34s | %-18s | %-26s |\n", "operation", "ravlin", "reference",
              "reference", "target");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(28, '-').c_str(),
              std::string(36, '-').c_str(), std::string(20, '-').c_str(),
              std::string(28, '-').c_str());
  auto same_rows = [&](const SameRecords& same) {
    reference_row("kcat per partition, the same records", same.kcat);
    reference_row("  (" + std::to_string(same.partitions) + " partitions, xargs -P " +
                      std::to_string(kKcatAtOnce) + ")",
                  Usage{});
    reference_row("plain librdkafka, the same (floor)", same.floor);
  };
  auto broker_row = [](const Usage& ours) {
    // Skipped when the broker's process id was not given, since its CPU time is then unmeasured.
    if (ours.broker_cpu_ms < 0) return;
    std::printf("| %-44s | %-26s | %-34s | %-18s | %-26s |\n", "  the broker's cpu meanwhile",
                ("cpu " + std::to_string(int(ours.broker_cpu_ms))).c_str(), "", "", "");
  };
  usage_row("\"earliest\" 1000 over 500 partitions", earliest, "kcat -o beginning -c 1000 (others)",
            earliest_kcat, "<= kcat; wall <= 1.5x cpu");
  broker_row(earliest);
  same_rows(earliest_same);
  usage_row("\"latest\" 1000 over 500 partitions", latest, "kcat -o -2 (the same 1000)",
            latest_kcat, "<= kcat; wall <= 1.5x cpu");
  broker_row(latest);
  same_rows(latest_same);
  usage_row("\"timestamp\" 1000 over 500 partitions", from_time,
            "kcat -o s@<time> -c 1000 (others)", from_time_kcat, "<= kcat; wall <= 1.5x cpu");
  broker_row(from_time);
  same_rows(from_time_same);
  auto within_answer = [](double answer) {
    char text[64];
    std::snprintf(text, sizeof text, "memory <= 1.5x answer (%.0f MB)", answer);
    return std::string(text);
  };
  usage_row("50 x 1 MiB text, \"earliest\" 50", large_text, "kcat -o beginning -c 50",
            large_text_kcat, within_answer(large_text.answer_mb).c_str());
  usage_row("50 x 1 MiB not UTF-8, \"earliest\" 50", large_binary, "kcat -o beginning -c 50",
            large_binary_kcat, within_answer(large_binary.answer_mb).c_str());
  usage_row("the same as text and Base64 (no base64Only)", large_binary_twice, "", Usage{},
            ("answer " + std::to_string(int(large_binary_twice.answer_mb)) + " MB").c_str());
  usage_row("the same with previews", large_preview, "", Usage{}, "");
  usage_row(("8 concurrent \"latest\" 1000 over 500 (" + std::to_string(concurrent_answered) +
             " answered)")
                .c_str(),
            concurrent, "8 kcat -o -2 at once", concurrent_kcat, "peak < 256 MB; all 8 answered");
  usage_row("metrics, all topics (best of 2)", metrics, "kafka-get-offsets earliest + latest",
            offsets_cli, "< 1 s");
  std::printf(
      "| %-44s | %-26s | %-34s | %-18s | %-26s |\n",
      "idle memory: start / after 10 x 50 MiB answers",
      (std::to_string(idle_before / 1024) + " / " + std::to_string(int(idle_after_large)) + " MB")
          .c_str(),
      "", "-", "< 64 MB after");
  std::printf("| %-44s | %-26s | %-34s | %-18s | %-26s |\n",
              "idle memory 3 s after the 8 concurrent",
              (std::to_string(int(after_concurrent)) + " MB").c_str(), "", "-", "< 64 MB");
  std::printf("| %-44s | %-26s | %-34s | %-18s | %-26s |\n",
              "first query / second (3 fresh backends)", (first_second + " ms").c_str(), "", "-",
              "first <= second + 300 ms");
}

// Reads under load checked against the truth; RAVLIN_STRESS_ROUNDS sets the rounds (40).
void stress_rows() {
  const char* rounds_text = std::getenv("RAVLIN_STRESS_ROUNDS");
  // Unset means 40. Text that is not a number reads as 0, and the lower bound turns that, like a
  // negative value, into one round.
  int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 40;
  StressResult r = run_read_stress(rounds);
  char ours[96];
  std::snprintf(ours, sizeof ours, "%d inexact, %d failed of %d (%.0f s)", r.inexact, r.failed,
                r.reads, r.seconds);
  std::printf("\n| %-58s | %-36s | %-36s | %-12s |\n", "reads under load", "ravlin", "reference",
              "target");
  std::printf("|%s|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(38, '-').c_str(),
              std::string(38, '-').c_str(), std::string(14, '-').c_str());
  std::printf("| %-58s | %-36s | %-36s | %-12s |\n",
              "earliest/latest/timestamp 1000 and 100, search; 500 parts", ours,
              "true answers: plain librdkafka read", "0 inexact");
  std::printf("| %-58s | %-36s | %-36s | %-12s |\n",
              "  both cores busy, fresh backend every third round", "", "", "");
  std::fflush(stdout);
}

// The group list as the page asks for it: every group with its members, lag and time lag.
double group_list_ms(BackendProcess& backend, const json& cluster, size_t& listed_groups) {
  // The work runs three times, so the counters are set to zero in each run and hold the last one's
  // figures. They go to stderr to show that the timed answers really carried lags: a lag that is
  // missing or null is not counted. `listed_groups` is handed back for the row's label.
  size_t groups_with_lag = 0, groups_with_time_lag = 0;
  double ms = median_of(3, [&] {
    Answer a = backend.post("/api/groups/list", cluster);
    if (a.status != 200)
      std::fprintf(stderr, "/api/groups/list failed: %s\n", a.body.dump().c_str());
    listed_groups = groups_with_lag = groups_with_time_lag = 0;
    for (const auto& g : a.body.value("groups", json::array())) {
      ++listed_groups;
      if (g.contains("totalLag") && g["totalLag"].is_number()) ++groups_with_lag;
      if (g.contains("timeLagMs") && g["timeLagMs"].is_number()) ++groups_with_time_lag;
    }
  });
  std::fprintf(stderr, "group list: %zu groups, %zu with their lag, %zu with their time lag\n",
               listed_groups, groups_with_lag, groups_with_time_lag);
  return ms;
}

double group_list_cli_ms() {
  return timed_command(kafka_tool("org.apache.kafka.tools.consumer.group.ConsumerGroupCommand") +
                       " --bootstrap-server " + broker_address() + " --describe --all-groups");
}

void table_head() {
  std::printf("\n| %-44s | %13s | %-40s | %13s | %-22s |\n", "operation", "ravlin", "reference",
              "reference", "target");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(15, '-').c_str(),
              std::string(42, '-').c_str(), std::string(15, '-').c_str(),
              std::string(24, '-').c_str());
}

void group_list_row(size_t listed_groups, double ours, double tool) {
  row(("group list with members, lag and time lag, " + std::to_string(listed_groups) + " groups")
          .c_str(),
      ours, "consumer-groups --describe --all-groups", tool, "<= 1 s");
}

// The group list rows alone, over the bench broker's groups (committed again: a broker built by
// a reads-only run has none).
void group_rows() {
  // Only asks whether the read topic is there; the time itself is not used. The commits below need
  // its partitions to exist.
  if (read_topic_halfway() < 0) build_read_state(0, /*reads_only=*/true);
  rd_kafka_t* admin = bench_client(RD_KAFKA_PRODUCER);
  commit_groups(admin, kGroups, kReadTopic);
  rd_kafka_destroy(admin);
  BackendProcess backend;
  size_t listed_groups = 0;
  double ours = group_list_ms(backend, plaintext_connection(), listed_groups);
  double tool = group_list_cli_ms();
  table_head();
  group_list_row(listed_groups, ours, tool);
}

int run() {
  // Checked first because the later code relies on both: kafka_tool() builds a string from the
  // classpath variable, and each client needs the broker's address. The answer 2 tells a wrong
  // start from a finished run.
  if (broker_address().empty() || !std::getenv("RAVLIN_KAFKA_CLI_CLASSPATH")) {
    std::fprintf(stderr, "run through scripts/bench.sh, which starts the bench broker\n");
    return 2;
  }
  // RAVLIN_BENCH_ONLY=search measures only the search rows, on their own topic.
  if (const char* only = std::getenv("RAVLIN_BENCH_ONLY"); only && std::string(only) == "search") {
    run_search_bench();
    return 0;
  }
  if (const char* only = std::getenv("RAVLIN_BENCH_ONLY"); only && std::string(only) == "stress") {
    stress_rows();
    return 0;
  }
  // RAVLIN_BENCH_ONLY=groups measures only the group list beside Kafka's consumer-groups tool.
  if (const char* only = std::getenv("RAVLIN_BENCH_ONLY"); only && std::string(only) == "groups") {
    group_rows();
    return 0;
  }
  // RAVLIN_BENCH_ONLY=reads measures only the message read rows, on any broker: the read topics
  // are built once and found again by later runs.
  if (const char* only = std::getenv("RAVLIN_BENCH_ONLY"); only && std::string(only) == "reads") {
    int64_t halfway = read_topic_halfway();
    if (halfway < 0) halfway = build_read_state(0, /*reads_only=*/true);
    read_rows(plaintext_connection(), halfway);
    return 0;
  }
  const std::string newest_topic = "bench-newest", group = "bench-group";
  build_state(newest_topic, group);
  // The argument counts the topics build_state has just made: the 100 wide ones and the one with
  // the newest records.
  int64_t halfway = build_read_state(kTopics + 1);
  json cluster = plaintext_connection();

  std::vector<double> starts;
  for (int i = 0; i < 10; ++i) starts.push_back(start_to_healthy_ms());
  std::sort(starts.begin(), starts.end());

  BackendProcess backend;
  // The start-up work settles first, and the size is read before any request, so it is the memory
  // of a backend that has served nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long idle_rss = rss_kib(backend.pid());

  auto call = [&](const std::string& path, const json& body) {
    // Path and body are copied into the inner lambda, which outlives the call that made it;
    // references to them would dangle. The backend is taken by reference and must live as long as
    // the lambda is used.
    return [&backend, path, body] {
      Answer a = backend.post(path, body);
      if (a.status != 200)
        std::fprintf(stderr, "%s failed: %s\n", path.c_str(), a.body.dump().c_str());
    };
  };
  // Has to be this backend's first request: it pays for building the clients, which the median of
  // five after it does not.
  double overview_first = median_of(1, call("/api/cluster/overview", cluster));
  double overview = median_of(5, call("/api/cluster/overview", cluster));
  double metrics = median_of(3, call("/api/cluster/metrics", cluster));
  double topic_sizes = median_of(3, call("/api/topics/sizes", cluster));
  json newest = {{"cluster", cluster},   {"topic", newest_topic}, {"partition", nullptr},
                 {"position", "latest"}, {"timestamp", nullptr},  {"limit", 1000}};
  double query = median_of(5, call("/api/messages/query", newest));
  double describe =
      median_of(5, call("/api/groups/describe", {{"cluster", cluster}, {"group", group}}));
  size_t listed_groups = 0;
  double group_list = group_list_ms(backend, cluster, listed_groups);
  // Read after the backend's requests and before the command-line tools, so it shows what the
  // table's own operations left behind.
  long busy_rss = rss_kib(backend.pid());

  const std::string server = broker_address();
  double topics_cli = timed_command(kafka_tool("org.apache.kafka.tools.TopicCommand") +
                                    " --bootstrap-server " + server + " --describe");
  double offsets_cli = timed_command(kafka_tool("org.apache.kafka.tools.GetOffsetShell") +
                                     " --bootstrap-server " + server + " --time -1") +
                       timed_command(kafka_tool("org.apache.kafka.tools.GetOffsetShell") +
                                     " --bootstrap-server " + server + " --time -2");
  // Without kcat its times are -1 and the table shows a dash, instead of the time of a command
  // that was not found.
  bool have_kcat = std::system("command -v kcat >/dev/null 2>&1") == 0;
  // Rounded up so that kcat reads no fewer records than the query: 1,011 / 12 gives 84 per
  // partition, 1,008 in all.
  int per_partition = (1000 + kNewestPartitions - 1) / kNewestPartitions;
  double kcat_same = have_kcat
                         ? timed_command("kcat -C -q -e -b " + server + " -t " + newest_topic +
                                             " -o -" + std::to_string(per_partition),
                                         5)
                         : -1;
  double kcat_full =
      have_kcat
          ? timed_command("kcat -C -q -e -b " + server + " -t " + newest_topic + " -o -1000", 5)
          : -1;
  double groups_cli =
      timed_command(kafka_tool("org.apache.kafka.tools.consumer.group.ConsumerGroupCommand") +
                    " --bootstrap-server " + server + " --describe --group " + group);
  double group_list_cli = group_list_cli_ms();

  table_head();
  row("start to healthy (median of 10)", starts[starts.size() / 2], "", -1, "< 100 ms");
  std::printf("| %-44s | %10.1f MB | %-40s | %13s | %-22s |\n", "idle resident memory",
              double(idle_rss) / 1024, "", "-", "< 30 MB");
  std::printf("| %-44s | %10.1f MB | %-40s | %13s | %-22s |\n",
              "resident memory after the runs below", double(busy_rss) / 1024, "", "-", "");
  row("overview, 16k topics, 17k partitions, first", overview_first,
      "kafka-topics --describe (all)", topics_cli, "< 1 s");
  row("overview, 16k topics, warm (median 5)", overview, "", -1, "< 1 s");
  row("metrics, 16k topics (median 3)", metrics, "kafka-get-offsets earliest + latest", offsets_cli,
      "< 2 s");
  // The row's counts need both the topic descriptions and the offsets, so the reference is the sum
  // of those tools' times.
  row("topic list's counts, 16k topics (median 3)", topic_sizes,
      "kafka-topics --describe + get-offsets x2", topics_cli + offsets_cli, "< 2 s");
  row("newest 1000 over 12 partitions (median 5)", query,
      "kcat, last " + std::to_string(per_partition) + " per partition", kcat_same, "<= 1.5x kcat");
  row("", -1, "kcat, last 1000 per partition", kcat_full, "");
  row("group describe with lag, 12 partitions", describe, "kafka-consumer-groups --describe",
      groups_cli, "far faster");
  group_list_row(listed_groups, group_list, group_list_cli);
  // Stdout is buffered in full when it goes to a file or pipe, so the flush makes the finished
  // table appear before the long read measurements start.
  std::fflush(stdout);
  read_rows(cluster, halfway);
  run_search_bench();
  stress_rows();
  return 0;
}

}  // namespace
}  // namespace ravlin::testing

int main() { return ravlin::testing::run(); }
