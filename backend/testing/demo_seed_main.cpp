// Fills the demo broker with a few topics, records and consumer groups to look at, through the
// same seeding client the tests and the benchmark use. The broker's address comes from
// RAVLIN_KAFKA_PLAINTEXT, as for the tests.
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kafka_seed.h"

namespace {

using ravlin::testing::KafkaSeed;
using Offsets = std::map<std::pair<std::string, int>, int64_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Writes `count` records round the topic's partitions and counts what each partition got.
template <class Record>
void write(KafkaSeed& seed, const std::string& topic, int partitions, int count, Offsets& ends,
           Record record) {
  for (int i = 1; i <= count; ++i) {
    auto [key, value, headers] = record(i);
    int partition = i % partitions;
    seed.produce(topic, partition, key, value, 0, headers);
    ++ends[{topic, partition}];
  }
}

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

void seed_demo() {
  KafkaSeed seed(ravlin::testing::broker_address());
  seed.create_topics({"orders"}, 3);
  seed.create_topics({"app-logs"}, 2);
  seed.create_topics({"payments.v1"}, 6, {{"retention.ms", "604800000"}});

  Offsets ends;
  write(seed, "orders", 3, 60, ends, [](int i) {
    return std::tuple{
        std::optional<std::string>("order-" + std::to_string(i)),
        std::optional<std::string>(format(
            R"({"id": %d, "customer": "c-%d", "total": %d.%02d, "items": [{"sku": "A-%d", "qty": %d}]})",
            i, i % 7, i * 3, i % 100, i % 5, i % 3 + 1)),
        Headers{{"source", "web"}, {"trace-id", format("t-%04d", i)}}};
  });
  write(seed, "app-logs", 2, 40, ends, [](int i) {
    return std::tuple{
        std::optional<std::string>(),
        std::optional<std::string>(
            format("2026-01-01T10:00:%02d INFO request %d served in %d ms", i % 60, i, i * 7 % 90)),
        Headers{{"level", "INFO"}}};
  });
  write(seed, "payments.v1", 6, 30, ends, [](int i) {
    return std::tuple{
        std::optional<std::string>("pay-" + std::to_string(i)),
        std::optional<std::string>(format(R"({"payment": %d, "status": "%s", "amount": %d})", i,
                                          i % 4 == 0 ? "failed" : "settled", i * 11)),
        Headers{{"currency", "EUR"}}};
  });

  // A group that is behind, and one that has read everything; neither has members now.
  Offsets behind;
  for (int p = 0; p < 3; ++p) behind[{"orders", p}] = 5;
  seed.commit("billing", behind);
  seed.commit("audit", ends);
}

}  // namespace

int main() {
  if (ravlin::testing::broker_address().empty()) {
    std::fprintf(stderr, "RAVLIN_KAFKA_PLAINTEXT is not set: start the demo broker first\n");
    return 2;
  }
  try {
    seed_demo();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seeding the demo broker failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
