#pragma once
// Consumer group description and offset reset.
#include "admin_calls.h"

namespace ravlin {

// Lag is end offset minus committed offset, never negative; only partitions with a committed
// offset are listed.
Result<GroupDescription> describe_group(KafkaClient& client, const std::string& group);

// Refused while the group has members. "earliest", "latest" and "timestamp" cover the
// partitions the group has committed offsets for. Answers once the new offsets are readable.
Result<Done> reset_offsets(KafkaClient& client, const ResetOffsetsRequest& request);

}  // namespace ravlin
