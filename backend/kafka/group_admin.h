#pragma once
// Consumer-group administration: the group list with members and lag, deleting a group, and
// deleting a group's committed offsets for one topic.
#include "admin_calls.h"

namespace ravlin {

// Every group with its state, live members and total lag. The members and committed offsets
// of many groups are asked together; a group whose figures cannot be read keeps them empty
// rather than failing the list. With a consumer, each group's time lag too: the first unconsumed
// records of every group are read together, in one read of all their partitions.
Result<std::vector<GroupSummary>> list_groups_with_lag(KafkaClient& client,
                                                       KafkaClient* consumer = nullptr);

// The live members and committed offsets of many groups, asked together. A group whose figures
// could not be read is missing from the maps.
struct GroupFigures {
  std::map<std::string, int> members;
  // A digest of each group's member ids: it changes when a member joins, leaves or is replaced.
  std::map<std::string, uint64_t> member_digests;
  std::map<std::string, std::map<TopicPartition, int64_t>> committed;
};
GroupFigures read_group_figures(KafkaClient& client, const std::vector<std::string>& groups);

// Kafka deletes only a group without live members; otherwise its reason comes back.
Result<Done> delete_group(KafkaClient& client, const std::string& group);
Result<Done> delete_group_offsets(KafkaClient& client, const std::string& group,
                                  const std::string& topic);

}  // namespace ravlin
