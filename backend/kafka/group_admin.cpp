/*
 * Reads figures for many consumer groups at once and deletes groups or their offsets for one
 * topic. For the listing, fan_out sends batches of admin calls over one shared queue and gathers
 * member counts and committed offsets into GroupFigures, which are then joined with the
 * partitions' end offsets to give lag in records and, given a consumer, in time. Figures that
 * could not be read stay absent instead of becoming zero. Deletions retry while the coordinator is
 * busy, then wait until Kafka's own answers no longer show what was deleted.
 */
#include "group_admin.h"

#include <algorithm>
#include <set>

#include "cluster_ops.h"
#include "group_ops.h"
#include "record_times.h"
#include "until_visible.h"

namespace ravlin {
namespace {

using DeleteGroupPtr =
    std::unique_ptr<rd_kafka_DeleteGroup_t, Deleter<rd_kafka_DeleteGroup_destroy>>;
using GroupPartitionsPtr = std::unique_ptr<rd_kafka_ListConsumerGroupOffsets_t,
                                           Deleter<rd_kafka_ListConsumerGroupOffsets_destroy>>;
using DeleteOffsetsPtr = std::unique_ptr<rd_kafka_DeleteConsumerGroupOffsets_t,
                                         Deleter<rd_kafka_DeleteConsumerGroupOffsets_destroy>>;

// Options for calls sent through fan_out, which supplies its own queue. The request timeout limits
// each single call; fan_out's deadline limits them all together.
AdminOptionsPtr bounded_options(KafkaClient& client, rd_kafka_admin_op_t op) {
  AdminOptionsPtr options(rd_kafka_AdminOptions_new(client.handle(), op));
  char err[256];
  rd_kafka_AdminOptions_set_request_timeout(options.get(), int(kKafkaCallTimeout.count()), err,
                                            sizeof err);
  return options;
}

// Groups described per call, and offset reads in flight at once: librdkafka reads the
// committed offsets of one group per call, so many calls share one queue.
constexpr size_t kGroupsPerDescribe = 500;
// With 200 groups, 64 reads go out at first and each answer lets one more follow.
constexpr size_t kOffsetReadsInFlight = 64;

// Sends the calls `start(i, queue)` for i in [0, count), at most `window` at a time, and hands
// every result event to `take`. A call that fails or does not answer leaves its groups out.
template <class Start, class Take>
void fan_out(KafkaClient& client, size_t count, size_t window, Start&& start, Take&& take) {
  QueuePtr queue(rd_kafka_queue_new(client.handle()));
  size_t sent = 0, answered = 0;
  // One deadline for the whole batch, not renewed by answers. When it passes, the function returns
  // with what `take` has received so far, and the caller is not told that something is lacking.
  auto deadline = Clock::now() + kKafkaCallTimeout * 3;
  while (answered < count) {
    while (sent < count && sent - answered < window) start(sent++, queue.get());
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left <= Millis(0)) return;
    auto event = client.wait_for_event(queue.get(), left);
    if (!event) return;
    // Failed calls count as answered too; otherwise they would hold their place in the window and
    // the loop would wait for answers that never come.
    ++answered;
    if (!rd_kafka_event_error(event->get())) take(event->get());
  }
}

// FNV-1a over the sorted member ids, so that the order Kafka lists them in does not matter.
uint64_t member_digest(const rd_kafka_ConsumerGroupDescription_t* group) {
  // The digest lets two readings of a group be compared by membership and not just by number: if
  // one member leaves and another joins, the count is the same but the digest differs. A group
  // without members gives the hash's starting value.
  std::vector<std::string> ids;
  size_t count = rd_kafka_ConsumerGroupDescription_member_count(group);
  for (size_t m = 0; m < count; ++m) {
    const char* id =
        rd_kafka_MemberDescription_consumer_id(rd_kafka_ConsumerGroupDescription_member(group, m));
    ids.push_back(id ? id : "");
  }
  std::sort(ids.begin(), ids.end());
  uint64_t hash = 14695981039346656037ull;
  for (const auto& id : ids) {
    for (unsigned char c : id) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0xff) * 1099511628211ull;  // ends the id, so "ab","c" differs from "a","bc"
  }
  return hash;
}

void read_member_counts(KafkaClient& client, const std::vector<GroupSummary>& groups,
                        GroupFigures& figures) {
  // Rounds up: 1201 groups give (1201 + 499) / 500 = 3 calls, and no groups give none.
  size_t calls = (groups.size() + kGroupsPerDescribe - 1) / kGroupsPerDescribe;
  // Holds every call's options until fan_out has returned, so none are freed while their call may
  // be pending.
  std::vector<AdminOptionsPtr> options;
  fan_out(
      client, calls, calls,
      [&](size_t i, rd_kafka_queue_t* queue) {
        std::vector<const char*> ids;
        // The last batch is cut at the end of the list: of 1201 groups, call 2 takes indexes 1000
        // to 1200. The pointers gathered here refer to the strings in `groups`, which outlives the
        // calls.
        for (size_t g = i * kGroupsPerDescribe;
             g < std::min(groups.size(), (i + 1) * kGroupsPerDescribe); ++g)
          ids.push_back(groups[g].group_id.c_str());
        options.push_back(bounded_options(client, RD_KAFKA_ADMIN_OP_DESCRIBECONSUMERGROUPS));
        rd_kafka_DescribeConsumerGroups(client.handle(), ids.data(), ids.size(),
                                        options.back().get(), queue);
      },
      [&](rd_kafka_event_t* event) {
        size_t count = 0;
        const rd_kafka_ConsumerGroupDescription_t** described =
            rd_kafka_DescribeConsumerGroups_result_groups(
                rd_kafka_event_DescribeConsumerGroups_result(event), &count);
        for (size_t i = 0; i < count; ++i) {
          // Left out of both maps, so that a group that could not be described is not shown as
          // having no members.
          if (rd_kafka_ConsumerGroupDescription_error(described[i])) continue;
          // Results are matched by group id, because the answers on the shared queue can arrive in
          // any order.
          std::string id = rd_kafka_ConsumerGroupDescription_group_id(described[i]);
          figures.members[id] = int(rd_kafka_ConsumerGroupDescription_member_count(described[i]));
          figures.member_digests[id] = member_digest(described[i]);
        }
      });
}

void read_committed_offsets(KafkaClient& client, const std::vector<GroupSummary>& groups,
                            GroupFigures& figures) {
  std::vector<AdminOptionsPtr> options;
  fan_out(
      client, groups.size(), kOffsetReadsInFlight,
      [&](size_t i, rd_kafka_queue_t* queue) {
        // Passing no partition list asks for all partitions the group has committed offsets for.
        GroupPartitionsPtr request(
            rd_kafka_ListConsumerGroupOffsets_new(groups[i].group_id.c_str(), nullptr));
        rd_kafka_ListConsumerGroupOffsets_t* requests[] = {request.get()};
        options.push_back(bounded_options(client, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPOFFSETS));
        rd_kafka_ListConsumerGroupOffsets(client.handle(), requests, 1, options.back().get(),
                                          queue);
      },
      [&](rd_kafka_event_t* event) {
        size_t count = 0;
        const rd_kafka_group_result_t** results = rd_kafka_ListConsumerGroupOffsets_result_groups(
            rd_kafka_event_ListConsumerGroupOffsets_result(event), &count);
        for (size_t i = 0; i < count; ++i) {
          if (rd_kafka_group_result_error(results[i])) continue;
          // Creates the group's entry even if no offset follows. An entry without offsets thus
          // means the group has committed nothing, which gives a lag of 0, while a missing entry
          // means the read failed and the lag is unknown.
          auto& offsets = figures.committed[rd_kafka_group_result_name(results[i])];
          const rd_kafka_topic_partition_list_t* list =
              rd_kafka_group_result_partitions(results[i]);
          // A negative offset is librdkafka's mark for a partition without a committed offset, not
          // a position.
          for (int p = 0; list && p < list->cnt; ++p)
            if (!list->elems[p].err && list->elems[p].offset >= 0)
              offsets[{list->elems[p].topic, list->elems[p].partition}] = list->elems[p].offset;
        }
      });
}

// Turns a refusal other than one for lack of rights into an error. An unknown group becomes the
// same not-found error as elsewhere, which callers can tell by its kind, and a busy coordinator is
// marked transient. Callers check for authorization failures first.
Error group_refusal(rd_kafka_resp_err_t err, const std::string& group, const std::string& reason) {
  if (err == RD_KAFKA_RESP_ERR_GROUP_ID_NOT_FOUND) return group_not_found(group);
  Error e = refused("Kafka refused to change consumer group '" + group + "': " + reason);
  if (err == RD_KAFKA_RESP_ERR_NON_EMPTY_GROUP)
    e.message = "Kafka refused to delete consumer group '" + group + "': " + reason +
                " It still has live members; stop its consumers and try again.";
  e.transient = coordinator_busy(err);
  return e;
}

// One attempt at the deletion. Failure can show at two levels: the event as a whole, handled by
// finish_admin_call, and the result for the group inside a successful event, so both must be
// checked. The results belong to the event and are valid only while it lives.
Result<Done> delete_group_once(KafkaClient& client, const std::string& group) {
  DeleteGroupPtr request(rd_kafka_DeleteGroup_new(group.c_str()));
  rd_kafka_DeleteGroup_t* requests[] = {request.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DELETEGROUPS);
  rd_kafka_DeleteGroups(client.handle(), requests, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Deleting the consumer group", on_group(group));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_group_result_t** results =
      rd_kafka_DeleteGroups_result_groups(rd_kafka_event_DeleteGroups_result(event->get()), &count);
  for (size_t i = 0; i < count; ++i) {
    const rd_kafka_error_t* error = rd_kafka_group_result_error(results[i]);
    if (!error) continue;
    rd_kafka_resp_err_t err = rd_kafka_error_code(error);
    if (is_authorization_failure(err))
      return authorization_refused(err, on_group(group), "delete consumer group '" + group + "'");
    return group_refusal(err, group, error_text(error));
  }
  return Done{};
}

// One attempt at deleting the offsets of the given partitions. They are all expected to belong to
// `topic`, which is used here only to word and label errors.
Result<Done> delete_offsets_once(KafkaClient& client, const std::string& group,
                                 const std::vector<TopicPartition>& partitions,
                                 const std::string& topic) {
  auto list = make_partition_list(int(partitions.size()));
  for (const auto& tp : partitions)
    rd_kafka_topic_partition_list_add(list.get(), tp.topic.c_str(), tp.partition);
  DeleteOffsetsPtr request(rd_kafka_DeleteConsumerGroupOffsets_new(group.c_str(), list.get()));
  rd_kafka_DeleteConsumerGroupOffsets_t* requests[] = {request.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DELETECONSUMERGROUPOFFSETS);
  rd_kafka_DeleteConsumerGroupOffsets(client.handle(), requests, 1, call.options.get(),
                                      call.queue.get());
  // Carries both names because Kafka may refuse either the group or the topic;
  // authorization_refused then keeps the one its code concerns.
  ErrorValues about = on_group(group);
  about.topic = topic;
  auto event = finish_admin_call(client, call, "Deleting the group's offsets", about);
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_group_result_t** results = rd_kafka_DeleteConsumerGroupOffsets_result_groups(
      rd_kafka_event_DeleteConsumerGroupOffsets_result(event->get()), &count);
  // Used for errors of the group as a whole and of single partitions, so that the same code reads
  // the same at both levels.
  auto refusal = [&](rd_kafka_resp_err_t err, const std::string& reason) -> Error {
    if (err == RD_KAFKA_RESP_ERR_GROUP_SUBSCRIBED_TO_TOPIC)
      return refused("Kafka refused to delete the offsets: consumers of group '" + group +
                     "' are still subscribed to topic '" + topic + "'. Stop them and try again.");
    if (is_authorization_failure(err))
      return authorization_refused(
          err, about,
          "delete the offsets of consumer group '" + group + "' for topic '" + topic + "'");
    return group_refusal(err, group, reason);
  };
  for (size_t i = 0; i < count; ++i) {
    if (const rd_kafka_error_t* error = rd_kafka_group_result_error(results[i]))
      return refusal(rd_kafka_error_code(error), error_text(error));
    const rd_kafka_topic_partition_list_t* parts = rd_kafka_group_result_partitions(results[i]);
    // Partitions succeed or fail one by one, so the first error ends the call although offsets of
    // other partitions may already be deleted.
    for (int p = 0; parts && p < parts->cnt; ++p)
      if (rd_kafka_resp_err_t err = parts->elems[p].err)
        return refusal(err, "partition " + std::to_string(parts->elems[p].partition) + ": " +
                                rd_kafka_err2str(err));
  }
  return Done{};
}

// Every group's time lag from the times of the records at its committed offsets, read in one
// batch for all groups; a group whose records could not all be read keeps it empty.
void add_time_lags(KafkaClient& consumer, std::vector<GroupSummary>& groups,
                   const GroupFigures& figures, const std::map<TopicPartition, int64_t>& latest) {
  // Merges the groups' positions by partition, so an offset that several groups share is asked for
  // once. Only offsets below the end are wanted: with end 100, offset 99 has a record still to be
  // read, while at 100 the group has caught up and there is no record to take a time from.
  std::map<TopicPartition, OffsetsToTime> wanted;
  for (const auto& [_, offsets] : figures.committed)
    for (const auto& [tp, offset] : offsets)
      if (auto end = latest.find(tp); end != latest.end() && offset < end->second) {
        wanted[tp].offsets.insert(offset);
        wanted[tp].end = end->second;
      }
  RecordTimes times;
  // If no group is behind, nothing is read, but the loop below still runs with no times. If the
  // read fails, all time lags stay empty and the listing goes on without them.
  if (!wanted.empty()) {
    auto found = record_times_at(consumer, wanted, Clock::now() + kTimeLagReadLimit);
    if (!found) return;
    times = std::move(*found);
  }
  // Taken once, so that all groups are measured against the same moment.
  int64_t now = wall_clock_ms();
  for (auto& g : groups) {
    auto c = figures.committed.find(g.group_id);
    if (c == figures.committed.end() || !g.total_lag) continue;
    // A temporary description that only carries the offsets into fill_time_lag; its time_lag_ms is
    // all that is kept.
    GroupDescription d;
    for (const auto& [tp, offset] : c->second)
      if (auto end = latest.find(tp); end != latest.end())
        d.offsets.emplace_back(tp.topic, tp.partition, offset, end->second,
                               std::max<int64_t>(0, end->second - offset));
    fill_time_lag(d, times, now);
    g.time_lag_ms = d.time_lag_ms;
  }
}

}  // namespace

// Returns no error: a group that could not be read is simply absent from the maps, so callers must
// look ids up and not assume an entry.
GroupFigures read_group_figures(KafkaClient& client, const std::vector<std::string>& groups) {
  std::vector<GroupSummary> named;
  // The readers use nothing but the id of a summary, so the other fields are left blank.
  for (const auto& g : groups) named.push_back({g, "", std::nullopt, std::nullopt, std::nullopt});
  GroupFigures figures;
  read_member_counts(client, named, figures);
  read_committed_offsets(client, named, figures);
  return figures;
}

Result<std::vector<GroupSummary>> list_groups_with_lag(KafkaClient& client, KafkaClient* consumer) {
  auto groups = list_groups(client);
  // Passes on an error, and spares an empty cluster the remaining calls.
  if (!groups || groups->empty()) return groups;
  GroupFigures figures;
  read_member_counts(client, *groups, figures);
  read_committed_offsets(client, *groups, figures);

  // One batched read of the end offsets of every committed partition that can be read now.
  auto topics = all_topics(client);
  if (!topics) return topics.error();
  // Committed offsets can outlive their topic, and a partition without a leader cannot report its
  // end. Both are filtered out here, so that they do not spoil the one offset read made for all
  // groups.
  std::set<TopicPartition> led;
  for (const auto& tp : led_partitions(*topics)) led.insert(tp);
  // A set, because several groups often read the same partition.
  std::set<TopicPartition> wanted;
  for (const auto& [_, offsets] : figures.committed)
    for (const auto& [tp, __] : offsets)
      if (led.count(tp)) wanted.insert(tp);
  auto latest =
      list_offsets(client, std::vector<TopicPartition>(wanted.begin(), wanted.end()), kLatestSpec);
  if (!latest) return latest.error();

  for (auto& g : *groups) {
    if (auto m = figures.members.find(g.group_id); m != figures.members.end())
      g.members = m->second;
    auto c = figures.committed.find(g.group_id);
    // Leaves total_lag empty, which says unknown; zero would say that the group has caught up.
    if (c == figures.committed.end()) continue;
    int64_t lag = 0;
    // Committed 40 of 100 and 120 of 110 give 60 + 0 = 60. Without the clamp, the second
    // partition, whose commit lies beyond its end, would hide 10 records of the first. Partitions
    // without a known end add nothing.
    for (const auto& [tp, offset] : c->second)
      if (auto end = latest->find(tp); end != latest->end())
        lag += std::max<int64_t>(0, end->second - offset);
    g.total_lag = lag;
  }
  // Must follow the loop above, since add_time_lags skips groups whose total_lag is not set.
  if (consumer) add_time_lags(*consumer, *groups, figures, *latest);
  return groups;
}

Result<Done> delete_group(KafkaClient& client, const std::string& group) {
  auto deleted = retry_while_coordinator_busy([&] { return delete_group_once(client, group); });
  if (!deleted) return deleted;
  // Kafka's confirmation can come before its answers reflect the deletion, so a caller that listed
  // groups at once might still see this one. For this wait, not finding the group is the success;
  // another error is passed on, and an answer with a member count means it is still there.
  return until_visible(
      [&]() -> Result<bool> {
        auto members = live_member_count(client, group);
        if (!members && members.error().kind == ErrorKind::NotFound) return true;
        if (!members) return members.error();
        return false;
      },
      "Kafka deleted consumer group '" + group + "' but still lists it.");
}

Result<Done> delete_group_offsets(KafkaClient& client, const std::string& group,
                                  const std::string& topic) {
  // The deletion call needs its partitions named, so they are taken from what the group has
  // committed. This also tells a topic without offsets apart from a real deletion, and reports it
  // as not found without sending a request.
  auto committed = committed_offsets(client, group);
  if (!committed) return committed.error();
  std::vector<TopicPartition> partitions;
  for (const auto& [tp, _] : *committed)
    if (tp.topic == topic) partitions.push_back(tp);
  if (partitions.empty())
    return coded(not_found("Consumer group '" + group + "' has no committed offsets for topic '" +
                           topic + "'."),
                 "group_topic_offsets_not_found", [&] {
                   ErrorValues v = on_group(group);
                   v.topic = topic;
                   return v;
                 }());
  // Each retry sends the same partition list; the committed offsets are not read again between
  // attempts.
  auto deleted = retry_while_coordinator_busy(
      [&] { return delete_offsets_once(client, group, partitions, topic); });
  if (!deleted) return deleted;
  return until_visible(
      [&]() -> Result<bool> {
        auto now = committed_offsets(client, group);
        // A group that is gone altogether has no offsets left either, so this counts as done.
        if (!now && now.error().kind == ErrorKind::NotFound) return true;
        if (!now) return now.error();
        // Looks at the whole topic and not just the partitions sent, so an offset committed for
        // another of its partitions meanwhile also keeps the wait going.
        return std::none_of(now->begin(), now->end(),
                            [&](const auto& e) { return e.first.topic == topic; });
      },
      "Kafka deleted the offsets of group '" + group + "' but still shows them.");
}

}  // namespace ravlin
