#include "key_partitions.h"

#include <librdkafka/rdkafka.h>

namespace ravlin {

std::vector<int32_t> KeyPartitions::both() const {
  if (java == librdkafka) return {java};
  return java < librdkafka ? std::vector<int32_t>{java, librdkafka}
                           : std::vector<int32_t>{librdkafka, java};
}

KeyPartitions partitions_of_key(std::string_view key, int32_t partition_count) {
  // The client's own functions, so the answer is the producer's by construction. They need no
  // topic for a non-empty key: only the random fallback for a missing key looks at the topic.
  KeyPartitions p;
  p.java = rd_kafka_msg_partitioner_murmur2(nullptr, key.data(), key.size(), partition_count,
                                            nullptr, nullptr);
  p.librdkafka = rd_kafka_msg_partitioner_consistent_random(nullptr, key.data(), key.size(),
                                                            partition_count, nullptr, nullptr);
  return p;
}

}  // namespace ravlin
