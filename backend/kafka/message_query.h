#pragma once
// The message query: the first, last or from-a-time records of one partition or of all of a
// topic's partitions, in one global order.
//
// Meaning of an answer (unchanged by how it is read): each partition offers its first `limit`
// records (from the start, or from the first record at or after the time), or its last `limit`
// records for "latest"; of all offered records the answer keeps the `limit` that come first by
// (timestamp, partition, offset), ascending, or descending for "latest".
//
// How it is read: a merge of each partition's records in time order.
// - Forwards ("earliest", "timestamp"): one pass over all partitions; once `limit` records are
//   held, a partition whose next record comes after the limit-th of them ends there. Exact
//   whenever a record's time does not go backwards within its partition, the assumption
//   Kafka's time index (and so any from-a-time read) makes too.
// - "latest": a first pass reads about 2 x limit / partitions records of each partition; the
//   limit-th record so far then bounds which partitions may still hold newer records, found
//   with one offset-for-time look-up, and only those are read further. Exact whatever the
//   times.
#include "admin_calls.h"
#include "record_decoder.h"

namespace ravlin {

// How each record is copied into a query's answer.
struct RecordCopy {
  size_t max_bytes = SIZE_MAX;  // longer values are cut here, their length kept in full_value_size
  // Reads keys and values in the registry's framing, from their whole bytes; none: left as bytes.
  RecordDecoder* decoder = nullptr;
};

struct QueryOptions {
  RecordCopy copy;
};

// Reads up to the end offsets seen when the query starts and never waits for new records.
// `consumer` is used by this query alone.
Result<std::vector<MessageRecord>> query_messages(KafkaClient& admin, KafkaClient& consumer,
                                                  const MessageQuery& query,
                                                  const QueryOptions& options = {});

// The one record at `offset`, whole; NotFound when there is none there (deleted, past the end,
// or an offset that holds a transaction marker).
Result<MessageRecord> fetch_record(KafkaClient& admin, KafkaClient& consumer,
                                   const std::string& topic, int32_t partition, int64_t offset,
                                   RecordDecoder* decoder = nullptr);

// `record` with its value cut to `max_bytes`, as a query with a preview answers it; the rest,
// its decodings too, is kept.
MessageRecord preview_of(const MessageRecord& record, size_t max_bytes);

}  // namespace ravlin
