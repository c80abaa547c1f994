#pragma once
// Where a producer's default partitioner puts a key: a search for one key then reads only the
// partitions it can be in. Two partitioners cover most producers: the Java client's (murmur2 of
// the key bytes, made positive, modulo the partition count) and librdkafka's default
// (consistent_random: CRC32 of the key bytes), which the clients built on librdkafka share.
#include <cstdint>
#include <string_view>
#include <vector>

namespace ravlin {

struct KeyPartitions {
  int32_t java = 0;        // the Java client's default partitioner
  int32_t librdkafka = 0;  // librdkafka's default partitioner
  // Both, ascending, without repeats: what a search for the key reads.
  std::vector<int32_t> both() const;
};

// `key` must not be empty (librdkafka places an empty key at random) and `partition_count`
// must be positive.
KeyPartitions partitions_of_key(std::string_view key, int32_t partition_count);

}  // namespace ravlin
