/*
 * Each alias pairs a librdkafka type with its own destroy function, so a handle is freed on every
 * return path; where a call takes ownership, as rd_kafka_new does with the conf on success, the
 * holder must release() the pointer afterwards or it is destroyed twice.
 */
#pragma once
// RAII owners for the librdkafka objects the backend creates.
#include <librdkafka/rdkafka.h>

#include <memory>

namespace ravlin {

// The destroy function is part of the type, so the deleter stores nothing and a
// default-constructed one already works.
template <auto Destroy>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    if (p) Destroy(p);
  }
};

using ConfPtr = std::unique_ptr<rd_kafka_conf_t, Deleter<rd_kafka_conf_destroy>>;
using QueuePtr = std::unique_ptr<rd_kafka_queue_t, Deleter<rd_kafka_queue_destroy>>;
using EventPtr = std::unique_ptr<rd_kafka_event_t, Deleter<rd_kafka_event_destroy>>;
using AdminOptionsPtr =
    std::unique_ptr<rd_kafka_AdminOptions_t, Deleter<rd_kafka_AdminOptions_destroy>>;
using PartitionListPtr = std::unique_ptr<rd_kafka_topic_partition_list_t,
                                         Deleter<rd_kafka_topic_partition_list_destroy>>;
using MessagePtr = std::unique_ptr<rd_kafka_message_t, Deleter<rd_kafka_message_destroy>>;
using HeadersPtr = std::unique_ptr<rd_kafka_headers_t, Deleter<rd_kafka_headers_destroy>>;
using ErrorPtr = std::unique_ptr<rd_kafka_error_t, Deleter<rd_kafka_error_destroy>>;
using TopicCollectionPtr =
    std::unique_ptr<rd_kafka_TopicCollection_t, Deleter<rd_kafka_TopicCollection_destroy>>;
using TopicPtr = std::unique_ptr<rd_kafka_topic_t, Deleter<rd_kafka_topic_destroy>>;
using MetadataPtr = std::unique_ptr<const rd_kafka_metadata_t, Deleter<rd_kafka_metadata_destroy>>;

// `size` only preallocates room: the list starts with no entries and grows when more are added.
inline PartitionListPtr make_partition_list(int size) {
  return PartitionListPtr(rd_kafka_topic_partition_list_new(size));
}

}  // namespace ravlin
