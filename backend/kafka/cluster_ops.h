#pragma once
// Whole-cluster operations: the connection test, the overview and the costly metrics.
#include "admin_calls.h"

namespace ravlin {

struct ClusterNodes {
  std::string cluster_id;
  std::optional<int32_t> controller;
  std::vector<BrokerInfo> brokers;  // by id
};

Result<ClusterNodes> describe_cluster(KafkaClient& client);
// A fresh client proves it can log in before a call that could only time out would be made.
Result<Done> ensure_connected(KafkaClient& client);
Result<ClusterCheck> check_cluster(KafkaClient& client);
Result<ClusterOverview> cluster_overview(KafkaClient& client);
Result<ClusterMetrics> cluster_metrics(KafkaClient& client);
Result<std::vector<GroupSummary>> list_groups(KafkaClient& client);

}  // namespace ravlin
