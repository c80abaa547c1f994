#pragma once
// The JSON form of the topic and consumer-group administration records.
#include "wire_json.h"

namespace ravlin {

Result<NewTopicRequest> read_new_topic_request(const Json& body);
Result<AddPartitionsRequest> read_add_partitions_request(const Json& body);
Result<AlterConfigsRequest> read_alter_configs_request(const Json& body);

Json to_json(const TopicCreation& creation);
Json to_json(const std::vector<TopicConfigEntry>& entries);
Json to_json(const std::vector<ResetPreviewRow>& rows);
std::string config_source_name(ConfigSource source);

}  // namespace ravlin
