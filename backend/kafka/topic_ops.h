#pragma once
// Topic listing, sizes and description.
#include "admin_calls.h"

namespace ravlin {

Result<std::vector<std::string>> list_topics(KafkaClient& client);
// Every topic's partition and record counts, from one metadata request and one batched offset
// look-up for all partitions, however many topics the cluster has.
Result<std::vector<TopicSize>> topic_sizes(KafkaClient& client);
Result<TopicDescription> describe_topic(KafkaClient& client, const std::string& topic);

}  // namespace ravlin
