#pragma once
// Consumer group description and offset reset.
#include "admin_calls.h"

namespace ravlin {

// Lag is end offset minus committed offset, never negative; only partitions with a committed
// offset are listed.
Result<GroupDescription> describe_group(KafkaClient& client, const std::string& group);

// How long reading the first unconsumed records may take before their times are left unknown.
inline constexpr Millis kTimeLagReadLimit{5000};

// Adds each lagging partition's time lag to `group`, reading the first unconsumed record of each
// with `consumer` (null: none could be had, `why_not` says why). A read that fails or does not
// finish leaves the time lag unknown with its reason, and the rest of the description stands.
void add_time_lag(GroupDescription& group, KafkaClient* consumer, const std::string& why_not);

// The targets of a reset as reset_offsets would write them now, with each partition's
// committed offset, range and lag before and after. Changes nothing.
Result<std::vector<ResetPreviewRow>> preview_reset(KafkaClient& client,
                                                   const ResetOffsetsRequest& request);

// The group's committed offsets; partitions without one are left out. NotFound for an unknown group.
Result<std::map<TopicPartition, int64_t>> committed_offsets(KafkaClient& client,
                                                            const std::string& group);
// NotFound for an unknown group.
Result<size_t> live_member_count(KafkaClient& client, const std::string& group);

// Refused while the group has members. "earliest", "latest" and "timestamp" cover the
// partitions the group has committed offsets for, or every partition of the request's topic;
// "shift" moves each committed offset, kept within the partition's range. Answers once the new
// offsets are readable.
Result<Done> reset_offsets(KafkaClient& client, const ResetOffsetsRequest& request);

}  // namespace ravlin
