/*
 * Answers questions about the whole cluster through admin calls on one client: its brokers, its
 * totals, its consumer groups and its message counts. describe_cluster is the base for the
 * connection test and the overview, and also serves as the first contact that shows whether a
 * login works. The metrics combine the topic list with offsets and groups read in parallel. An
 * error in a needed call ends the operation, so no partial totals are returned.
 */
#include "cluster_ops.h"

#include <algorithm>
#include <future>
#include <set>

namespace ravlin {

Result<ClusterNodes> describe_cluster(KafkaClient& client) {
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DESCRIBECLUSTER);
  rd_kafka_DescribeCluster(client.handle(), call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Describing the cluster");
  if (!event) return event.error();
  const auto* result = rd_kafka_event_DescribeCluster_result(event->get());

  ClusterNodes nodes;
  const char* id = rd_kafka_DescribeCluster_result_cluster_id(result);
  nodes.cluster_id = id ? id : "";
  const rd_kafka_Node_t* controller = rd_kafka_DescribeCluster_result_controller(result);
  // Stays empty if the cluster reports no controller, and then no broker is flagged as one below.
  if (controller) nodes.controller = rd_kafka_Node_id(controller);
  size_t count = 0;
  const rd_kafka_Node_t** list = rd_kafka_DescribeCluster_result_nodes(result, &count);
  for (size_t i = 0; i < count; ++i) {
    BrokerInfo b;
    b.id = rd_kafka_Node_id(list[i]);
    b.host = rd_kafka_Node_host(list[i]);
    b.port = rd_kafka_Node_port(list[i]);
    const char* rack = rd_kafka_Node_rack(list[i]);
    if (rack && *rack) b.rack = rack;
    b.controller = nodes.controller && *nodes.controller == b.id;
    nodes.brokers.push_back(std::move(b));
  }
  std::sort(nodes.brokers.begin(), nodes.brokers.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  std::set<int32_t> ids;
  for (const auto& b : nodes.brokers) ids.insert(b.id);
  client.note_brokers(ids);
  return nodes;
}

Result<Done> ensure_connected(KafkaClient& client) {
  // Spares a client that has already connected the extra round trip.
  if (client.connected_once()) return Done{};
  auto nodes = describe_cluster(client);
  if (!nodes) return nodes.error();
  return Done{};
}

Result<ClusterCheck> check_cluster(KafkaClient& client) {
  auto nodes = describe_cluster(client);
  if (!nodes) return nodes.error();
  return ClusterCheck{nodes->cluster_id, nodes->controller, int(nodes->brokers.size())};
}

Result<ClusterOverview> cluster_overview(KafkaClient& client) {
  // Asked first because, unlike the metadata request, it fails at once on a refused login.
  auto nodes = describe_cluster(client);
  if (!nodes) return nodes.error();
  auto topics = all_topics(client);
  if (!topics) return topics.error();

  ClusterOverview o;
  o.cluster_id = nodes->cluster_id;
  o.controller = nodes->controller;
  o.brokers = std::move(nodes->brokers);
  o.topics = int64_t(topics->size());
  for (const auto& t : *topics) {
    o.partitions += int64_t(t.partitions.size());
    for (const auto& p : t.partitions) {
      o.replicas += int64_t(p.replicas.size());
      // A partition with 3 replicas of which 2 are in sync counts once here, however many are
      // missing. One without a leader can count both here and as offline.
      if (p.isr.size() < p.replicas.size()) ++o.under_replicated;
      if (p.leader < 0) ++o.offline;
    }
  }
  return o;
}

// A single attempt, which list_groups repeats while the coordinator is busy. The transient flag on
// the error carries what coordinator_busy says about the code.
Result<std::vector<GroupSummary>> list_groups_once(KafkaClient& client) {
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPS);
  rd_kafka_ListConsumerGroups(client.handle(), call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Listing consumer groups");
  if (!event) return event.error();
  const auto* result = rd_kafka_event_ListConsumerGroups_result(event->get());
  size_t error_count = 0;
  const rd_kafka_error_t** errors = rd_kafka_ListConsumerGroups_result_errors(result, &error_count);
  // The result can hold valid listings beside errors. One error fails the whole call, since a list
  // lacking some groups would look complete; only the first error is reported.
  if (error_count > 0) {
    if (is_authorization_failure(rd_kafka_error_code(errors[0])))
      return authorization_refused(rd_kafka_error_code(errors[0]));
    rd_kafka_resp_err_t code = rd_kafka_error_code(errors[0]);
    // A broker that did not answer may have left the cluster: the next call starts afresh.
    if (code == RD_KAFKA_RESP_ERR__TIMED_OUT || code == RD_KAFKA_RESP_ERR__TRANSPORT)
      client.mark_broken();
    Error e = internal_error("Listing consumer groups failed: " + error_text(errors[0]));
    e.transient = coordinator_busy(rd_kafka_error_code(errors[0]));
    return e;
  }
  size_t count = 0;
  const rd_kafka_ConsumerGroupListing_t** listings =
      rd_kafka_ListConsumerGroups_result_valid(result, &count);
  std::vector<GroupSummary> groups;
  for (size_t i = 0; i < count; ++i)
    groups.push_back(
        {rd_kafka_ConsumerGroupListing_group_id(listings[i]),
         rd_kafka_consumer_group_state_name(rd_kafka_ConsumerGroupListing_state(listings[i])),
         std::nullopt, std::nullopt, std::nullopt});
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.group_id < b.group_id; });
  return groups;
}

Result<std::vector<GroupSummary>> list_groups(KafkaClient& client) {
  return retry_while_coordinator_busy([&] { return list_groups_once(client); });
}

Result<ClusterMetrics> cluster_metrics(KafkaClient& client) {
  auto topics = all_topics(client);
  if (!topics) return topics.error();
  // An offline partition's offsets cannot be read; it counts no messages until it is back.
  std::vector<TopicPartition> partitions = led_partitions(*topics);
  // The three calls are independent; on a large cluster each takes a while, so they overlap.
  auto earliest_pending = std::async(
      std::launch::async, [&] { return list_offsets(client, partitions, kEarliestSpec); });
  auto groups_pending = std::async(std::launch::async, [&] { return list_groups(client); });
  auto latest = list_offsets(client, partitions, kLatestSpec);
  // Both futures are collected before any error is looked at, so no call is still running when the
  // function returns. If several failed, the earliest offsets' error wins, then the latest
  // offsets', then the groups'.
  auto earliest = earliest_pending.get();
  auto groups = groups_pending.get();
  if (!earliest) return earliest.error();
  if (!latest) return latest.error();
  if (!groups) return groups.error();

  ClusterMetrics m;
  m.groups = int64_t(groups->size());
  std::vector<TopTopic> sizes;
  for (const auto& t : *topics) {
    TopTopic top{t.name, int(t.partitions.size()), 0};
    for (const auto& p : t.partitions) {
      TopicPartition tp{t.name, p.id};
      // The count is the span of offsets: start 40 and end 100 give 60. It can exceed the records
      // really present, because compaction leaves gaps and transaction markers take up offsets.
      // The two ends are read at different moments, so the start may have passed the end by then;
      // the clamp keeps such a partition from lowering the sum. A partition missing from either
      // map adds nothing.
      auto end = latest->find(tp), start = earliest->find(tp);
      if (end != latest->end() && start != earliest->end())
        top.messages += std::max<int64_t>(0, end->second - start->second);
    }
    // Summed before the list is cut to ten, so the total covers all topics.
    m.messages += top.messages;
    sizes.push_back(std::move(top));
  }
  // Stable, so topics with equal counts keep the order of the topic list.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const auto& a, const auto& b) { return a.messages > b.messages; });
  if (sizes.size() > 10) sizes.resize(10);
  m.top_topics = std::move(sizes);
  return m;
}

}  // namespace ravlin
