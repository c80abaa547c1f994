// ravlin-bench-floor-read: the floor of a message read. A plain librdkafka consumer reads the
// given number of records from the given offset of each given partition and does nothing
// else: no idle waits, and each partition is paused once it has given its count.
//
//   ravlin-bench-floor-read <bootstrap> <topic> <partition>:<offset>:<count>...
//
// Exits 0 once every partition gave its count, 1 when 60 s pass first.
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

struct Want {
  int64_t count = 0;
  int64_t taken = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <bootstrap> <topic> <partition>:<offset>:<count>...\n",
                 argv[0]);
    return 2;
  }
  const char* topic = argv[2];
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  for (auto [name, value] : {std::pair{"bootstrap.servers", argv[1]},
                             {"group.id", "ravlin-bench-floor"},
                             {"enable.auto.commit", "false"},
                             // A full local queue would otherwise wait a second to fetch again.
                             {"fetch.queue.backoff.ms", "0"}})
    if (rd_kafka_conf_set(conf, name, value, err, sizeof err) != RD_KAFKA_CONF_OK) {
      std::fprintf(stderr, "%s\n", err);
      return 2;
    }
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  if (!rk) {
    std::fprintf(stderr, "%s\n", err);
    return 2;
  }

  std::map<int32_t, Want> wants;
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(argc - 3);
  for (int i = 3; i < argc; ++i) {
    int partition = 0;
    long long offset = 0, count = 0;
    if (std::sscanf(argv[i], "%d:%lld:%lld", &partition, &offset, &count) != 3 || count <= 0) {
      std::fprintf(stderr, "not <partition>:<offset>:<count>: %s\n", argv[i]);
      return 2;
    }
    wants[partition].count = count;
    rd_kafka_topic_partition_list_add(list, topic, partition)->offset = offset;
  }
  rd_kafka_assign(rk, list);
  rd_kafka_topic_partition_list_destroy(list);

  size_t open = wants.size();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 100);
    if (!m) continue;
    auto want = wants.find(m->partition);
    if (!m->err && want != wants.end() && want->second.taken < want->second.count &&
        ++want->second.taken == want->second.count) {
      --open;
      rd_kafka_topic_partition_list_t* done = rd_kafka_topic_partition_list_new(1);
      rd_kafka_topic_partition_list_add(done, topic, m->partition);
      rd_kafka_pause_partitions(rk, done);
      rd_kafka_topic_partition_list_destroy(done);
    }
    rd_kafka_message_destroy(m);
  }
  if (open > 0) std::fprintf(stderr, "%zu partitions did not give their count in time\n", open);
  // The group is never joined: closing it would only wait for its coordinator.
  rd_kafka_destroy_flags(rk, RD_KAFKA_DESTROY_F_NO_CONSUMER_CLOSE);
  return open > 0 ? 1 : 0;
}
