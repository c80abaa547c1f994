// ravlin-bench: builds a large state on the bench broker and times the backend's operations,
// each beside the same work done by Kafka's own tools or kcat. Prints one table.
//
// Needs RAVLIN_KAFKA_PLAINTEXT and RAVLIN_KAFKA_CLI_CLASSPATH (scripts/bench.sh sets both).
#include <librdkafka/rdkafka.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "search_bench.h"

namespace ravlin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kTopics = 100;
constexpr int kPartitionsPerTopic = 100;
constexpr int kNewestPartitions = 12;
constexpr int kNewestRecordsPerPartition = 20000;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

double timed_command(const std::string& command, int runs = 1) {
  return median_of(runs, [&] {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

std::string kafka_tool(const std::string& main_class) {
  return "java -Xmx512m -cp '" + std::string(std::getenv("RAVLIN_KAFKA_CLI_CLASSPATH")) + "' " + main_class;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int failed_deliveries = 0;

void count_failures(rd_kafka_t*, const rd_kafka_message_t* m, void*) {
  if (m->err && failed_deliveries++ == 0) std::fprintf(stderr, "delivery failed: %s\n", rd_kafka_err2str(m->err));
}

rd_kafka_t* bench_client(rd_kafka_type_t type) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set_dr_msg_cb(conf, count_failures);
  char err[512];
  rd_kafka_conf_set(conf, "bootstrap.servers", broker_address().c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "linger.ms", "20", err, sizeof err);
  rd_kafka_conf_set(conf, "queue.buffering.max.messages", "1000000", err, sizeof err);
  return rd_kafka_new(type, conf, err, sizeof err);
}

void create_topics(rd_kafka_t* rk, const std::vector<std::string>& names, int partitions) {
  std::vector<rd_kafka_NewTopic_t*> topics;
  char err[512];
  for (const auto& n : names) topics.push_back(rd_kafka_NewTopic_new(n.c_str(), partitions, 1, err, sizeof err));
  rd_kafka_queue_t* q = rd_kafka_queue_new(rk);
  rd_kafka_AdminOptions_t* o = rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_CREATETOPICS);
  rd_kafka_AdminOptions_set_operation_timeout(o, 120000, err, sizeof err);
  rd_kafka_AdminOptions_set_request_timeout(o, 120000, err, sizeof err);
  rd_kafka_CreateTopics(rk, topics.data(), topics.size(), o, q);
  rd_kafka_event_t* e = rd_kafka_queue_poll(q, 180000);
  if (!e || rd_kafka_event_error(e)) std::fprintf(stderr, "creating topics failed\n");
  if (e) rd_kafka_event_destroy(e);
  rd_kafka_AdminOptions_destroy(o);
  rd_kafka_queue_destroy(q);
  for (auto* t : topics) rd_kafka_NewTopic_destroy(t);
}

void produce_many(rd_kafka_t* rk, const std::string& topic, int partition, int count, const std::string& value) {
  for (int i = 0; i < count; ++i) {
    rd_kafka_resp_err_t err;
    while ((err = rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
                                    RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                                    RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()), RD_KAFKA_V_END)) ==
           RD_KAFKA_RESP_ERR__QUEUE_FULL)
      rd_kafka_poll(rk, 10);
    if (err) std::fprintf(stderr, "produce to %s failed: %s\n", topic.c_str(), rd_kafka_err2str(err));
    rd_kafka_poll(rk, 0);
  }
}

// A new partition takes records only once it has a leader.
void wait_for_leaders(rd_kafka_t* rk, int expected) {
  auto start = Clock::now();
  while (millis_since(start) < 300000) {
    const rd_kafka_metadata_t* md = nullptr;
    int led = 0;
    if (rd_kafka_metadata(rk, 1, nullptr, &md, 10000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
      for (int t = 0; t < md->topic_cnt; ++t)
        for (int p = 0; p < md->topics[t].partition_cnt; ++p)
          if (md->topics[t].partitions[p].leader >= 0 && std::string(md->topics[t].topic).rfind("bench-", 0) == 0) ++led;
      rd_kafka_metadata_destroy(md);
    }
    if (led >= expected) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::fprintf(stderr, "partitions still without a leader after 5 minutes\n");
}

void build_state(const std::string& newest_topic, const std::string& group) {
  std::fprintf(stderr, "building %d partitions over %d topics, %d records in '%s' ...\n",
               kTopics * kPartitionsPerTopic, kTopics, kNewestPartitions * kNewestRecordsPerPartition,
               newest_topic.c_str());
  rd_kafka_t* rk = bench_client(RD_KAFKA_PRODUCER);
  std::vector<std::string> names;
  for (int t = 0; t < kTopics; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "bench-wide-%03d", t);
    names.push_back(name);
  }
  for (size_t i = 0; i < names.size(); i += 10)
    create_topics(rk, std::vector<std::string>(names.begin() + long(i), names.begin() + long(std::min(i + 10, names.size()))),
                  kPartitionsPerTopic);
  create_topics(rk, {newest_topic}, kNewestPartitions);
  wait_for_leaders(rk, kTopics * kPartitionsPerTopic + kNewestPartitions);
  for (int t = 0; t < kTopics; ++t)
    for (int p = 0; p < kPartitionsPerTopic; ++p) produce_many(rk, names[size_t(t)], p, 1 + (t % 5), "wide");
  std::string value(200, 'x');
  for (int i = 0; i < kNewestRecordsPerPartition; ++i)
    for (int p = 0; p < kNewestPartitions; ++p) produce_many(rk, newest_topic, p, 1, value);
  if (rd_kafka_flush(rk, 300000)) std::fprintf(stderr, "not every record was delivered in time\n");
  if (failed_deliveries) std::fprintf(stderr, "%d records were not delivered\n", failed_deliveries);
  rd_kafka_destroy(rk);
  KafkaSeed seed;
  std::map<std::pair<std::string, int>, int64_t> offsets;
  for (int p = 0; p < kNewestPartitions; ++p) offsets[{newest_topic, p}] = kNewestRecordsPerPartition / 2;
  seed.commit(group, offsets);
}

double start_to_healthy_ms() {
  std::string token = random_token();
  int port = free_port();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::string a1 = "--server.port=" + std::to_string(port), a2 = "--server.address=127.0.0.1",
                a3 = "--app.auth.token=" + token;
    execl(RAVLIN_BACKEND_BINARY, RAVLIN_BACKEND_BINARY, a1.c_str(), a2.c_str(), a3.c_str(), nullptr);
    _exit(127);
  }
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(0, 100000);
  double took = -1;
  while (millis_since(start) < 5000) {
    auto r = client.Get("/api/health", {{"Authorization", "Bearer " + token}});
    if (r && r->status == 200) {
      took = millis_since(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return took;
}

// A negative time is one not measured, shown as "-".
void row(const char* what, double ours, const std::string& reference, double theirs, const char* target) {
  auto cell = [](double ms) {
    char text[32];
    if (ms < 0) return std::string("-");
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return std::string(text);
  };
  std::printf("| %-44s | %13s | %-40s | %13s | %-22s |\n", what, cell(ours).c_str(), reference.c_str(),
              cell(theirs).c_str(), target);
}

int run() {
  if (broker_address().empty() || !std::getenv("RAVLIN_KAFKA_CLI_CLASSPATH")) {
    std::fprintf(stderr, "run through scripts/bench.sh, which starts the bench broker\n");
    return 2;
  }
  const std::string newest_topic = "bench-newest", group = "bench-group";
  build_state(newest_topic, group);
  json cluster = plaintext_connection();

  std::vector<double> starts;
  for (int i = 0; i < 10; ++i) starts.push_back(start_to_healthy_ms());
  std::sort(starts.begin(), starts.end());

  BackendProcess backend;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long idle_rss = rss_kib(backend.pid());

  auto call = [&](const std::string& path, const json& body) {
    return [&backend, path, body] {
      Answer a = backend.post(path, body);
      if (a.status != 200) std::fprintf(stderr, "%s failed: %s\n", path.c_str(), a.body.dump().c_str());
    };
  };
  double overview_first = median_of(1, call("/api/cluster/overview", cluster));
  double overview = median_of(5, call("/api/cluster/overview", cluster));
  double metrics = median_of(3, call("/api/cluster/metrics", cluster));
  json newest = {{"cluster", cluster}, {"topic", newest_topic}, {"partition", nullptr},
                 {"position", "latest"},  {"timestamp", nullptr}, {"limit", 1000}};
  double query = median_of(5, call("/api/messages/query", newest));
  double describe = median_of(5, call("/api/groups/describe", {{"cluster", cluster}, {"group", group}}));
  long busy_rss = rss_kib(backend.pid());

  const std::string server = broker_address();
  double topics_cli = timed_command(kafka_tool("org.apache.kafka.tools.TopicCommand") + " --bootstrap-server " +
                                    server + " --describe");
  double offsets_cli = timed_command(kafka_tool("org.apache.kafka.tools.GetOffsetShell") + " --bootstrap-server " +
                                     server + " --time -1") +
                       timed_command(kafka_tool("org.apache.kafka.tools.GetOffsetShell") + " --bootstrap-server " +
                                     server + " --time -2");
  bool have_kcat = std::system("command -v kcat >/dev/null 2>&1") == 0;
  int per_partition = (1000 + kNewestPartitions - 1) / kNewestPartitions;
  double kcat_same = have_kcat ? timed_command("kcat -C -q -e -b " + server + " -t " + newest_topic + " -o -" +
                                                   std::to_string(per_partition), 5)
                               : -1;
  double kcat_full = have_kcat ? timed_command("kcat -C -q -e -b " + server + " -t " + newest_topic + " -o -1000", 5) : -1;
  double groups_cli = timed_command(kafka_tool("org.apache.kafka.tools.consumer.group.ConsumerGroupCommand") +
                                    " --bootstrap-server " + server + " --describe --group " + group);

  std::printf("\n| %-44s | %13s | %-40s | %13s | %-22s |\n", "operation", "ravlin", "reference", "reference",
              "target");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(15, '-').c_str(),
              std::string(42, '-').c_str(), std::string(15, '-').c_str(), std::string(24, '-').c_str());
  row("start to healthy (median of 10)", starts[starts.size() / 2], "", -1, "< 100 ms");
  std::printf("| %-44s | %10.1f MB | %-40s | %13s | %-22s |\n", "idle resident memory", double(idle_rss) / 1024, "", "-",
              "< 30 MB");
  std::printf("| %-44s | %10.1f MB | %-40s | %13s | %-22s |\n", "resident memory after the runs below",
              double(busy_rss) / 1024, "", "-", "");
  row("overview, 10k partitions, first call", overview_first, "kafka-topics --describe (all)", topics_cli, "< 1 s");
  row("overview, 10k partitions, warm (median 5)", overview, "", -1, "< 1 s");
  row("metrics, 10k partitions (median 3)", metrics, "kafka-get-offsets earliest + latest", offsets_cli, "< 2 s");
  row("newest 1000 over 12 partitions (median 5)", query,
      "kcat, last " + std::to_string(per_partition) + " per partition", kcat_same, "<= 1.5x kcat");
  row("", -1, "kcat, last 1000 per partition", kcat_full, "");
  row("group describe with lag, 12 partitions", describe, "kafka-consumer-groups --describe", groups_cli,
      "far faster");
  run_search_bench();
  return 0;
}

}  // namespace
}  // namespace ravlin::testing

int main() { return ravlin::testing::run(); }
