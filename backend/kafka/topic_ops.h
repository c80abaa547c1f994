#pragma once
// Topic listing and description.
#include "admin_calls.h"

namespace ravlin {

Result<std::vector<std::string>> list_topics(KafkaClient& client);
Result<TopicDescription> describe_topic(KafkaClient& client, const std::string& topic);

}  // namespace ravlin
