#pragma once
// Reading, producing and deleting records.
#include "admin_calls.h"

namespace ravlin {

// Reads up to the end offsets seen when the query starts and never waits for new records.
// `consumer` is used by this query alone.
Result<std::vector<MessageRecord>> query_messages(KafkaClient& admin, KafkaClient& consumer, const MessageQuery& query);

// Answers once the broker acknowledged the record.
Result<Done> produce_message(KafkaClient& admin, const ProduceRequest& request);

// Answers once the partition's earliest offset has moved past `offset`.
Result<Done> delete_records(KafkaClient& admin, const DeleteRecordsRequest& request);

}  // namespace ravlin
