/*
 * Describes a consumer group with its lag, and previews or performs a reset of its committed
 * offsets through librdkafka's admin API. Each admin call is a single attempt in a "_once"
 * function, wrapped in a retry for as long as the group's coordinator is busy. A reset reads the
 * group's state, then its committed offsets, turns the request into a map from partition to new
 * offset in reset_targets, writes that map and polls until it can be read back. The preview takes
 * the same path up to the targets, so both apply the same range and existence checks. Nothing is
 * kept between calls.
 */
#include "group_ops.h"

#include "record_times.h"

#include <algorithm>
#include <set>
#include <thread>

namespace ravlin {
namespace {

using GroupPartitionsPtr = std::unique_ptr<rd_kafka_ListConsumerGroupOffsets_t,
                                           Deleter<rd_kafka_ListConsumerGroupOffsets_destroy>>;
using AlterOffsetsPtr = std::unique_ptr<rd_kafka_AlterConsumerGroupOffsets_t,
                                        Deleter<rd_kafka_AlterConsumerGroupOffsets_destroy>>;

Error group_missing(const std::string& group) { return group_not_found(group); }

// Sets transient from the Kafka code, so a busy coordinator can be told apart from a failure that
// would only repeat. The message alone would lose that difference, since it is plain text by then.
Error group_call_failed(rd_kafka_resp_err_t err, std::string message) {
  Error e = internal_error(std::move(message));
  e.transient = coordinator_busy(err);
  return e;
}

// What one describe call yields, copied into owned strings so that it outlives the librdkafka
// event it came from.
struct GroupState {
  std::string state;
  std::vector<GroupMember> members;
};

// One attempt at describing a single group. A group can turn out to be unknown in three ways: no
// description in the answer, a GROUP_ID_NOT_FOUND error, or the Dead state. They all become the
// same not-found error, so callers need to handle only one.
Result<GroupState> describe_group_state_once(KafkaClient& client, const std::string& group) {
  const char* groups[] = {group.c_str()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DESCRIBECONSUMERGROUPS);
  rd_kafka_DescribeConsumerGroups(client.handle(), groups, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Describing the consumer group", on_group(group));
  if (!event) return event.error();
  size_t count = 0;
  // The descriptions belong to the event, as do the members and assignments read from them below,
  // so the event has to stay alive until the last string is copied.
  const rd_kafka_ConsumerGroupDescription_t** descriptions =
      rd_kafka_DescribeConsumerGroups_result_groups(
          rd_kafka_event_DescribeConsumerGroups_result(event->get()), &count);
  if (count == 0) return group_missing(group);
  const rd_kafka_ConsumerGroupDescription_t* d = descriptions[0];
  if (const rd_kafka_error_t* error = rd_kafka_ConsumerGroupDescription_error(d)) {
    if (rd_kafka_error_code(error) == RD_KAFKA_RESP_ERR_GROUP_ID_NOT_FOUND)
      return group_missing(group);
    // Tested before the general failure, so a missing permission is reported as a refusal about
    // this group and not as an internal error.
    if (is_authorization_failure(rd_kafka_error_code(error)))
      return authorization_refused(rd_kafka_error_code(error), on_group(group));
    return group_call_failed(rd_kafka_error_code(error), "Describing consumer group '" + group +
                                                             "' failed: " + error_text(error));
  }
  GroupState s;
  rd_kafka_consumer_group_state_t state = rd_kafka_ConsumerGroupDescription_state(d);
  // Kafka answers a group it has never heard of as a "Dead" group without members.
  if (state == RD_KAFKA_CONSUMER_GROUP_STATE_DEAD) return group_missing(group);
  s.state = rd_kafka_consumer_group_state_name(state);
  size_t member_count = rd_kafka_ConsumerGroupDescription_member_count(d);
  for (size_t i = 0; i < member_count; ++i) {
    const rd_kafka_MemberDescription_t* m = rd_kafka_ConsumerGroupDescription_member(d, i);
    GroupMember member;
    member.consumer_id = rd_kafka_MemberDescription_consumer_id(m);
    member.client_id = rd_kafka_MemberDescription_client_id(m);
    member.host = rd_kafka_MemberDescription_host(m);
    const rd_kafka_topic_partition_list_t* assigned =
        rd_kafka_MemberAssignment_partitions(rd_kafka_MemberDescription_assignment(m));
    // A member without an assignment gives a null list or a count of zero, and is still added with
    // no assignments.
    for (int p = 0; assigned && p < assigned->cnt; ++p)
      member.assignments.push_back(std::string(assigned->elems[p].topic) + "-" +
                                   std::to_string(assigned->elems[p].partition));
    // Sorted as text, which keeps the order the same between calls but is not numeric: "orders-10"
    // comes before "orders-2".
    std::sort(member.assignments.begin(), member.assignments.end());
    s.members.push_back(std::move(member));
  }
  return s;
}

// The lambda repeats the whole attempt, with a new queue and options each time, because an admin
// call's event is consumed by reading it.
Result<GroupState> describe_group_state(KafkaClient& client, const std::string& group) {
  return retry_while_coordinator_busy([&] { return describe_group_state_once(client, group); });
}

// The group's committed offsets; partitions without one are left out.
Result<std::map<TopicPartition, int64_t>> committed_offsets_once(KafkaClient& client,
                                                                 const std::string& group) {
  // A null partition list asks for all partitions the group has committed offsets for, so the
  // topics need not be known beforehand.
  GroupPartitionsPtr request(rd_kafka_ListConsumerGroupOffsets_new(group.c_str(), nullptr));
  rd_kafka_ListConsumerGroupOffsets_t* requests[] = {request.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPOFFSETS);
  rd_kafka_ListConsumerGroupOffsets(client.handle(), requests, 1, call.options.get(),
                                    call.queue.get());
  auto event =
      finish_admin_call(client, call, "Reading the group's committed offsets", on_group(group));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_group_result_t** results = rd_kafka_ListConsumerGroupOffsets_result_groups(
      rd_kafka_event_ListConsumerGroupOffsets_result(event->get()), &count);
  std::map<TopicPartition, int64_t> offsets;
  for (size_t i = 0; i < count; ++i) {
    // An error on the group itself fails the whole read, while an error on a single partition
    // below only leaves that partition out.
    if (const rd_kafka_error_t* error = rd_kafka_group_result_error(results[i])) {
      if (rd_kafka_error_code(error) == RD_KAFKA_RESP_ERR_GROUP_ID_NOT_FOUND)
        return group_missing(group);
      if (is_authorization_failure(rd_kafka_error_code(error)))
        return authorization_refused(rd_kafka_error_code(error), on_group(group));
      return group_call_failed(
          rd_kafka_error_code(error),
          "Reading the offsets of group '" + group + "' failed: " + error_text(error));
    }
    const rd_kafka_topic_partition_list_t* list = rd_kafka_group_result_partitions(results[i]);
    for (int p = 0; list && p < list->cnt; ++p) {
      const auto& e = list->elems[p];
      // Kafka marks a partition without a commit by a negative offset. Leaving it out here lets
      // the callers treat presence in the map as "has a commit" and the stored offsets as zero or
      // more. A group without commits gives an empty map, not an error.
      if (e.err == RD_KAFKA_RESP_ERR_NO_ERROR && e.offset >= 0)
        offsets[{e.topic, e.partition}] = e.offset;
    }
  }
  return offsets;
}

std::vector<TopicPartition> keys_of(const std::map<TopicPartition, int64_t>& offsets) {
  std::vector<TopicPartition> keys;
  for (const auto& [tp, _] : offsets) keys.push_back(tp);
  return keys;
}

std::string name_of(const TopicPartition& tp) {
  return tp.topic + "-" + std::to_string(tp.partition);
}

// Of the group's committed partitions, those whose offsets can be asked now: topics deleted
// since the commit and partitions without a leader are left out.
Result<std::vector<TopicPartition>> readable_partitions(
    KafkaClient& client, const std::map<TopicPartition, int64_t>& committed) {
  // The set reduces the partitions to distinct topics, so a topic with many committed partitions
  // is described once.
  std::set<std::string> topics;
  for (const auto& [tp, _] : committed) topics.insert(tp.topic);
  auto layouts = describe_topics(client, std::vector<std::string>(topics.begin(), topics.end()),
                                 MissingTopics::Skip);
  if (!layouts) return layouts.error();
  std::vector<TopicPartition> readable;
  // Starts from the partitions that have a leader and keeps the committed ones. A topic may have
  // partitions the group never committed, and those must not enter its lag or its reset.
  for (const auto& tp : led_partitions(*layouts))
    if (committed.count(tp)) readable.push_back(tp);
  return readable;
}

// The earliest, latest or by-time offsets of `partitions`.
Result<std::map<TopicPartition, int64_t>> offsets_by_strategy(
    KafkaClient& client, const ResetOffsetsRequest& r,
    const std::vector<TopicPartition>& partitions) {
  // Earliest and latest are passed as special values in the same argument that otherwise carries a
  // timestamp, so one list_offsets call serves all three strategies.
  int64_t spec = r.strategy == ResetStrategy::Earliest ? kEarliestSpec
                 : r.strategy == ResetStrategy::Latest ? kLatestSpec
                                                       : r.timestamp;
  auto found = list_offsets(client, partitions, spec);
  if (!found) return found.error();
  if (r.strategy != ResetStrategy::Timestamp) return found;
  // Nothing that recent: the group starts after the last record, as it would reading live.
  auto latest = list_offsets(client, partitions, kLatestSpec);
  // This second read is made for the timestamp strategy alone. A negative offset means no record
  // at or after the time, and is replaced by the end offset: with an end of 100, a found -1
  // becomes 100.
  if (!latest) return latest.error();
  for (auto& [tp, offset] : *found)
    if (offset < 0) offset = (*latest)[tp];
  return found;
}

// `offset` moved by `shift`, kept within [low, high] without overflowing on the way.
int64_t shifted(int64_t offset, int64_t shift, int64_t low, int64_t high) {
  // Compares with the bound moved back by the shift instead of adding first. With offset 95, shift
  // 10 and high 100, 95 is above 90, so the result is 100. With offset 15, shift -10 and low 10,
  // 15 is below 20, so the result is 10.
  if (shift > 0 && offset > high - shift) return high;
  if (shift < 0 && offset < low - shift) return low;
  // The clamp still matters for a commit that already lies outside the range: offset 5 shifted by
  // 3 in a partition that now starts at 20 gives 20.
  return std::clamp(offset + shift, low, high);
}

// A chosen topic's partitions; a shift covers only those the group has committed offsets for.
Result<std::vector<TopicPartition>> topic_partitions(
    KafkaClient& client, const ResetOffsetsRequest& r,
    const std::map<TopicPartition, int64_t>& committed) {
  auto layouts = describe_topics(client, {*r.topic});
  if (!layouts) return layouts.error();
  // Checked before the partitions are gathered, because the loop below takes only those with a
  // leader and would silently leave out an offline one, resetting part of the topic.
  auto online = check_all_partitions(layouts->front());
  if (!online) return online.error();
  std::vector<TopicPartition> partitions;
  for (const auto& tp : led_partitions(*layouts))
    if (r.strategy != ResetStrategy::Shift || committed.count(tp)) partitions.push_back(tp);
  // Only a shift filters the partitions by commit, which is why the message speaks of shifting.
  if (partitions.empty())
    return bad_request("Consumer group '" + r.group + "' has no committed offsets in topic '" +
                       *r.topic + "' to shift.");
  return partitions;
}

// Each partition passed in must have an entry in `committed`, or at() throws. Both callers ensure
// this: topic_partitions filters by commit for a shift, and readable_partitions returns only
// committed ones.
Result<std::map<TopicPartition, int64_t>> shift_targets(
    KafkaClient& client, const std::vector<TopicPartition>& partitions,
    const std::map<TopicPartition, int64_t>& committed, int64_t shift) {
  auto earliest = list_offsets(client, partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(client, partitions, kLatestSpec);
  if (!latest) return latest.error();
  std::map<TopicPartition, int64_t> targets;
  for (const auto& tp : partitions)
    targets[tp] = shifted(committed.at(tp), shift, (*earliest)[tp], (*latest)[tp]);
  return targets;
}

// The new offset of every partition to change, checked against the partitions' ranges.
Result<std::map<TopicPartition, int64_t>> reset_targets(
    KafkaClient& client, const ResetOffsetsRequest& r,
    const std::map<TopicPartition, int64_t>& committed) {
  // A named topic takes precedence over the group's own topics. Except for a shift, this also
  // gives offsets to partitions the group never committed, so a reset can prepare a group for a
  // topic it has not read.
  if (r.strategy != ResetStrategy::Offset && r.topic) {
    auto partitions = topic_partitions(client, r, committed);
    if (!partitions) return partitions.error();
    if (r.strategy == ResetStrategy::Shift)
      return shift_targets(client, *partitions, committed, r.shift);
    return offsets_by_strategy(client, r, *partitions);
  }
  if (r.strategy != ResetStrategy::Offset) {
    // Without a topic the commits are the only source of partitions, so a group without any leaves
    // nothing to work on.
    if (committed.empty())
      return coded(
          bad_request("Consumer group '" + r.group + "' has no committed offsets to reset."),
          "group_offsets_none", on_group(r.group));
    auto readable = readable_partitions(client, committed);
    if (!readable) return readable.error();
    std::vector<TopicPartition> partitions = std::move(*readable);
    // Partitions of deleted topics have nothing to reset to; a partition without a leader
    // would leave the group half reset.
    std::set<std::string> existing;
    for (const auto& tp : partitions) existing.insert(tp.topic);
    for (const auto& [tp, _] : committed)
      if (existing.count(tp.topic) &&
          std::find(partitions.begin(), partitions.end(), tp) == partitions.end())
        return unavailable("Partition " + name_of(tp) +
                           " is offline: it has no leader, so the group's offsets "
                           "cannot be reset now.");
    if (partitions.empty())
      return bad_request("The topics of consumer group '" + r.group +
                         "' no longer exist; there is nothing to reset.");
    if (r.strategy == ResetStrategy::Shift)
      return shift_targets(client, partitions, committed, r.shift);
    return offsets_by_strategy(client, r, partitions);
  }

  // From here on the strategy is explicit offsets. The targets come from the request alone; the
  // group's present commits play no part. Entries without an offset are skipped, and if a
  // partition is given twice the later entry wins.
  std::map<TopicPartition, int64_t> wanted;
  std::set<std::string> topics;
  for (const auto& t : r.targets)
    if (t.offset) {
      wanted[{t.topic, t.partition}] = *t.offset;
      topics.insert(t.topic);
    }
  auto layouts = describe_topics(client, std::vector<std::string>(topics.begin(), topics.end()));
  if (!layouts) return layouts.error();
  // Topic and partition are checked before offsets are asked, so that a mistyped partition gets an
  // error of its own instead of a failed offset read.
  for (const auto& [tp, _] : wanted) {
    auto layout = layout_named(*layouts, tp.topic);
    if (!layout) return layout.error();
    auto exists = check_partition(**layout, tp.partition);
    if (!exists) return exists.error();
  }
  auto earliest = list_offsets(client, keys_of(wanted), kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(client, keys_of(wanted), kLatestSpec);
  if (!latest) return latest.error();
  for (const auto& [tp, offset] : wanted) {
    int64_t low = (*earliest)[tp], high = (*latest)[tp];
    // Both bounds are allowed. The end offset is where the next record will be written, so with a
    // range of 20 to 100 a target of 100 means "only new records", while 101 and 19 are refused.
    // Unlike a shift, an explicit offset is never moved into the range.
    if (offset < low || offset > high)
      return coded(bad_request("Offset " + std::to_string(offset) + " is outside partition " +
                               name_of(tp) + ", which holds offsets " + std::to_string(low) +
                               " to " + std::to_string(high) + "."),
                   "offset_out_of_range", on_partition(tp.topic, tp.partition, offset));
  }
  return wanted;
}

// One attempt at writing the targets. Kafka can answer with an error for the group or for single
// partitions, so both levels are checked before success is reported.
Result<Done> alter_offsets_once(KafkaClient& client, const std::string& group,
                                const std::map<TopicPartition, int64_t>& targets) {
  auto list = make_partition_list(int(targets.size()));
  // add() returns the new list element, whose offset is set in the same statement.
  for (const auto& [tp, offset] : targets)
    rd_kafka_topic_partition_list_add(list.get(), tp.topic.c_str(), tp.partition)->offset = offset;
  AlterOffsetsPtr request(rd_kafka_AlterConsumerGroupOffsets_new(group.c_str(), list.get()));
  rd_kafka_AlterConsumerGroupOffsets_t* requests[] = {request.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_ALTERCONSUMERGROUPOFFSETS);
  rd_kafka_AlterConsumerGroupOffsets(client.handle(), requests, 1, call.options.get(),
                                     call.queue.get());
  auto event = finish_admin_call(client, call, "Resetting offsets", on_group(group));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_group_result_t** results = rd_kafka_AlterConsumerGroupOffsets_result_groups(
      rd_kafka_event_AlterConsumerGroupOffsets_result(event->get()), &count);
  // `topic`: the topic of the partition Kafka refused, if the refusal came for one.
  auto refusal = [&](rd_kafka_resp_err_t err, const std::string& text,
                     const std::string& topic = "") -> Error {
    // A refusal may concern the group or one topic, so the topic is passed along and stays empty
    // when the whole group was refused.
    if (is_authorization_failure(err)) {
      ErrorValues about = on_group(group);
      about.topic = topic;
      return authorization_refused(err, about,
                                   "reset the offsets of consumer group '" + group + "'");
    }
    // These codes arise from group membership: a consumer may have joined after reset_offsets
    // found none. Stopping the consumers is what helps, so the busy test below is not applied to
    // them.
    if (err == RD_KAFKA_RESP_ERR_UNKNOWN_MEMBER_ID ||
        err == RD_KAFKA_RESP_ERR_REBALANCE_IN_PROGRESS ||
        err == RD_KAFKA_RESP_ERR_FENCED_INSTANCE_ID || err == RD_KAFKA_RESP_ERR_STALE_MEMBER_EPOCH)
      return refused("Kafka refused the reset because consumer group '" + group +
                     "' has active members. Stop its consumers and try again.");
    Error e = refused("Kafka refused the reset: " + text);
    e.transient = coordinator_busy(err);
    return e;
  };
  for (size_t i = 0; i < count; ++i) {
    if (const rd_kafka_error_t* error = rd_kafka_group_result_error(results[i]))
      return refusal(rd_kafka_error_code(error), error_text(error));
    const rd_kafka_topic_partition_list_t* parts = rd_kafka_group_result_partitions(results[i]);
    // A result without a group error can still hold partitions that were refused. The first one
    // found ends the scan and is the one reported.
    for (int p = 0; parts && p < parts->cnt; ++p)
      if (parts->elems[p].err)
        return refusal(parts->elems[p].err, rd_kafka_err2str(parts->elems[p].err),
                       parts->elems[p].topic);
  }
  return Done{};
}

Result<Done> alter_offsets(KafkaClient& client, const std::string& group,
                           const std::map<TopicPartition, int64_t>& targets) {
  return retry_while_coordinator_busy([&] { return alter_offsets_once(client, group, targets); });
}

}  // namespace

Result<std::map<TopicPartition, int64_t>> committed_offsets(KafkaClient& client,
                                                            const std::string& group) {
  return retry_while_coordinator_busy([&] { return committed_offsets_once(client, group); });
}

// An existing group with no consumers gives 0, while an unknown group gives an error, so the two
// cannot be confused.
Result<size_t> live_member_count(KafkaClient& client, const std::string& group) {
  auto state = describe_group_state(client, group);
  if (!state) return state.error();
  return state->members.size();
}

Result<GroupDescription> describe_group(KafkaClient& client, const std::string& group) {
  // The state is read first, so an unknown group ends here before offsets and topics are asked.
  auto state = describe_group_state(client, group);
  if (!state) return state.error();
  auto committed = committed_offsets(client, group);
  if (!committed) return committed.error();
  auto readable = readable_partitions(client, *committed);
  if (!readable) return readable.error();
  auto latest = list_offsets(client, *readable, kLatestSpec);
  if (!latest) return latest.error();

  GroupDescription d;
  d.group = group;
  d.state = state->state;
  d.members = std::move(state->members);
  for (const auto& [tp, offset] : *committed) {
    // A deleted topic or a partition without a leader has no end offset to measure against:
    // -1, and no lag counted.
    auto found = latest->find(tp);
    int64_t end = found == latest->end() ? -1 : found->second;
    // With an end of 100, a commit at 90 gives a lag of 10. A commit at 120, possible after the
    // topic was recreated, gives 0 instead of -20, which would otherwise lower the group's total.
    int64_t lag = end < 0 ? 0 : std::max<int64_t>(0, end - offset);
    d.offsets.emplace_back(tp.topic, tp.partition, offset, end, lag);
    d.total_lag += lag;
  }
  return d;
}

// Leaves either time_lag_ms or time_lag_error set on each way out, so a reader of the description
// can tell "no lag" from "not known".
void add_time_lag(GroupDescription& group, KafkaClient* consumer, const std::string& why_not) {
  std::map<TopicPartition, OffsetsToTime> wanted;
  // The committed offset is the next one the group will read, so its record is the first
  // unconsumed one. Partitions without a known end have a lag of 0 and are not asked.
  for (const auto& o : group.offsets)
    if (o.lag > 0) wanted[{o.topic, o.partition}] = {{o.committed}, o.latest};
  // Tested before the consumer, so a group that has caught up gets 0 even when no consumer could
  // be had.
  if (wanted.empty()) {
    group.time_lag_ms = 0;
    return;
  }
  if (!consumer) {
    group.time_lag_error = why_not;
    return;
  }
  auto times = record_times_at(*consumer, wanted, Clock::now() + kTimeLagReadLimit);
  if (!times) {
    group.time_lag_error = times.error().message;
    return;
  }
  fill_time_lag(group, *times, wall_clock_ms());
  if (!group.time_lag_ms)
    group.time_lag_error = "The first unconsumed records could not all be read in time.";
}

Result<std::vector<ResetPreviewRow>> preview_reset(KafkaClient& client,
                                                   const ResetOffsetsRequest& request) {
  // Read so that an unknown group is reported as such. Live members do not stop a preview, unlike
  // a reset.
  auto state = describe_group_state(client, request.group);
  if (!state) return state.error();
  auto committed = committed_offsets(client, request.group);
  if (!committed) return committed.error();
  auto targets = reset_targets(client, request, *committed);
  if (!targets) return targets.error();
  auto partitions = keys_of(*targets);
  // reset_targets returns only the new offsets, so the ranges shown in the rows are read here.
  auto earliest = list_offsets(client, partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(client, partitions, kLatestSpec);
  if (!latest) return latest.error();
  std::vector<ResetPreviewRow> rows;
  for (const auto& [tp, target] : *targets) {
    ResetPreviewRow row{tp.topic,        tp.partition,  std::nullopt, target,
                        (*earliest)[tp], (*latest)[tp], std::nullopt, 0};
    // A partition without a commit keeps its committed offset and lag before empty, which differs
    // from a lag of 0. For an end of 100, a commit at 70 and a target of 40, the lag goes from 30
    // to 60.
    if (auto it = committed->find(tp); it != committed->end()) {
      row.committed = it->second;
      row.lag_before = std::max<int64_t>(0, row.latest - it->second);
    }
    row.lag_after = std::max<int64_t>(0, row.latest - target);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<Done> reset_offsets(KafkaClient& client, const ResetOffsetsRequest& request) {
  auto state = describe_group_state(client, request.group);
  if (!state) return state.error();
  // Refused early with the member count, before any targets are worked out. A consumer can still
  // join after this check, and then Kafka's own refusal is translated in alter_offsets_once.
  if (!state->members.empty())
    return refused(
        "Consumer group '" + request.group + "' has " + std::to_string(state->members.size()) +
        " active member" + (state->members.size() == 1 ? "" : "s") +
        "; Kafka changes offsets only while a group has none. Stop its consumers and try again.");
  auto committed = committed_offsets(client, request.group);
  if (!committed) return committed.error();
  auto targets = reset_targets(client, request, *committed);
  if (!targets) return targets.error();
  auto altered = alter_offsets(client, request.group, *targets);
  if (!altered) return altered;

  // The coordinator has written the offsets; wait until a read answers them.
  auto deadline = Clock::now() + Millis(5000);
  // The read comes before the deadline test, so at least one is made. An error returned from
  // inside this loop comes after Kafka accepted the write, so it does not mean the offsets are
  // unchanged.
  while (true) {
    auto now_committed = committed_offsets(client, request.group);
    if (!now_committed) return now_committed.error();
    // Each target must be present with exactly the written offset. Other partitions of the group
    // are not compared.
    bool visible = std::all_of(targets->begin(), targets->end(), [&](const auto& t) {
      auto it = now_committed->find(t.first);
      return it != now_committed->end() && it->second == t.second;
    });
    if (visible) return Done{};
    if (Clock::now() >= deadline)
      return internal_error("Kafka accepted the reset but the new offsets are not readable yet.");
    std::this_thread::sleep_for(Millis(50));
  }
}

}  // namespace ravlin
