#pragma once
// Reading, producing and deleting records.
#include "admin_calls.h"
#include "message_query.h"

namespace ravlin {

// Answers once the broker acknowledged the record.
Result<ProducedRecord> produce_message(KafkaClient& admin, const ProduceRequest& request);

// Answers once the partition's earliest offset has moved past `offset`.
Result<Done> delete_records(KafkaClient& admin, const DeleteRecordsRequest& request);

}  // namespace ravlin
