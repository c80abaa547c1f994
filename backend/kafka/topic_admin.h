#pragma once
// Topic administration: create (or only validate), delete, add partitions, read and change
// configs, and empty. Every change answers once a following read shows it.
#include "admin_calls.h"

namespace ravlin {

// Why Kafka would refuse `name` as a topic name, or none when it is legal.
std::optional<std::string> topic_name_problem(const std::string& name);
// Existing topics other than `name` itself that Kafka considers the same name, since it maps
// '.' and '_' to one metric name.
std::vector<std::string> colliding_topics(const std::string& name,
                                          const std::vector<std::string>& existing);

Result<TopicCreation> create_topic(KafkaClient& client, const NewTopicRequest& request);
Result<Done> delete_topic(KafkaClient& client, const std::string& topic);
Result<Done> add_partitions(KafkaClient& client, const AddPartitionsRequest& request);
Result<std::vector<TopicConfigEntry>> topic_config_entries(KafkaClient& client,
                                                           const std::string& topic);
// The changes apply together or not at all; a value Kafka refuses fails with its reason.
Result<Done> alter_topic_configs(KafkaClient& client, const AlterConfigsRequest& request);
// Deletes every partition's records up to its end offset at the time of the call.
Result<Done> empty_topic(KafkaClient& client, const std::string& topic);

}  // namespace ravlin
