/*
 * Sends admin and metadata requests through librdkafka and turns its answers and error codes into
 * plain structs and Result errors. An admin operation goes through start_admin_call, the
 * librdkafka request itself, and then finish_admin_call, which waits on that call's queue and
 * records on the client whether the cluster answered. Topic layouts feed the offset look-ups:
 * led_partitions picks the partitions that can be asked, and lookup_offsets fetches their offsets.
 * Result pointers obtained from an event belong to that event, so each function copies what it
 * needs before the event is released.
 */
#include "admin_calls.h"

#include <algorithm>
#include <set>

namespace ravlin {
namespace {

// Matches whole names, so a user topic that merely starts with two underscores is still listed.
// The filter applies in all_topics; describe_topics still describes an internal topic asked for by
// name.
bool is_internal_topic(const std::string& name) {
  static const std::set<std::string> internal = {"__consumer_offsets", "__transaction_state",
                                                 "__share_group_state"};
  return internal.count(name) > 0;
}

Error topic_missing(const std::string& topic) { return topic_not_found(topic); }

}  // namespace

// Falls back to the generic text of the error code when the error carries no message of its own.
std::string error_text(const rd_kafka_error_t* error) {
  const char* s = rd_kafka_error_string(error);
  return s && *s ? s : rd_kafka_err2str(rd_kafka_error_code(error));
}

// Each call gets its own queue, so several calls can be in flight and each result is read from the
// queue of the call it belongs to.
AdminCall start_admin_call(KafkaClient& client, rd_kafka_admin_op_t op, Millis timeout) {
  AdminCall call{QueuePtr(rd_kafka_queue_new(client.handle())),
                 AdminOptionsPtr(rd_kafka_AdminOptions_new(client.handle(), op))};
  char err[256];
  rd_kafka_AdminOptions_set_request_timeout(call.options.get(), int(timeout.count()), err,
                                            sizeof err);
  return call;
}

Result<EventPtr> finish_admin_call(KafkaClient& client, AdminCall& call, const std::string& what,
                                   const ErrorValues& about) {
  // The extra two seconds let librdkafka's own request timeout fire first and arrive as an event
  // with a proper error code. The wait is based on kKafkaCallTimeout, not on the timeout given to
  // start_admin_call, so a call started with a longer one is not waited for any longer here.
  auto event = client.wait_for_event(call.queue.get(), kKafkaCallTimeout + Millis(2000));
  if (!event) return event.error();
  rd_kafka_resp_err_t err = rd_kafka_event_error(event->get());
  // Comes before the health marks: a refusal for lack of rights says nothing bad about the
  // connection, so the client is not marked broken for it.
  if (is_authorization_failure(err)) return authorization_refused(err, about);
  if (err) {
    // Just a timeout or a transport failure counts against the connection; with any other code the
    // broker may well have answered, so this leaves the mark alone.
    if (err == RD_KAFKA_RESP_ERR__TIMED_OUT || err == RD_KAFKA_RESP_ERR__TRANSPORT)
      client.mark_broken();
    auto failure = client.failure(what, err);
    // An Internal failure means no more specific kind was found, so its message is replaced by the
    // event's own text, or by the text of the code when the event has none.
    if (failure.kind == ErrorKind::Internal) {
      const char* text = rd_kafka_event_error_string(event->get());
      failure.message = what + " failed: " + (text ? text : rd_kafka_err2str(err));
    }
    return failure;
  }
  // An answer at request level is enough to call the client healthy, even if single topics or
  // partitions inside it carry errors.
  client.mark_healthy();
  return event;
}

// Sends one call per spec and slice, then merges the slices of a spec into one map. For 300
// partitions and 2 specs the slices hold 128, 128 and 44 partitions, which makes 6 calls, and
// spec_of_call reads 0, 0, 0, 1, 1, 1. An error on any partition fails the whole look-up.
Result<std::vector<std::map<TopicPartition, OffsetAt>>> lookup_offsets(
    KafkaClient& client, const std::vector<TopicPartition>& partitions,
    const std::vector<int64_t>& specs) {
  std::vector<std::map<TopicPartition, OffsetAt>> answers(specs.size());
  // Without partitions nothing is sent, yet the answer still has one empty map per spec, so
  // callers can index it by spec.
  if (partitions.empty()) return answers;
  // librdkafka matches each partition of an answer against its request list one by one, so a
  // call's cost grows with the square of its partitions: many partitions go in slices.
  constexpr size_t kSlice = 128;
  // All look-ups are sent before the first answer is awaited, so they cost one round trip.
  std::vector<AdminCall> calls;
  // Runs parallel to calls: entry c tells which spec, and so which map of answers, call c belongs
  // to.
  std::vector<size_t> spec_of_call;
  for (size_t k = 0; k < specs.size(); ++k) {
    for (size_t first = 0; first < partitions.size(); first += kSlice) {
      size_t last = std::min(first + kSlice, partitions.size());
      // In a ListOffsets request the offset field carries the question, either a special spec or a
      // time in milliseconds. The list can be released at the end of the iteration because
      // librdkafka copies it when the request is made.
      auto list = make_partition_list(int(last - first));
      for (size_t i = first; i < last; ++i)
        rd_kafka_topic_partition_list_add(list.get(), partitions[i].topic.c_str(),
                                          partitions[i].partition)
            ->offset = specs[k];
      // This reference is valid just for the current iteration, since the next emplace_back may
      // move the vector's elements.
      auto& call = calls.emplace_back(start_admin_call(client, RD_KAFKA_ADMIN_OP_LISTOFFSETS));
      spec_of_call.push_back(k);
      // The high watermark, not the last stable offset, is the end of a partition here.
      ErrorPtr option_error(rd_kafka_AdminOptions_set_isolation_level(
          call.options.get(), RD_KAFKA_ISOLATION_LEVEL_READ_UNCOMMITTED));
      rd_kafka_ListOffsets(client.handle(), list.get(), call.options.get(), call.queue.get());
    }
  }
  for (size_t c = 0; c < calls.size(); ++c) {
    size_t k = spec_of_call[c];
    auto event = finish_admin_call(client, calls[c], "Reading partition offsets");
    if (!event) return event.error();
    const auto* result = rd_kafka_event_ListOffsets_result(event->get());
    size_t count = 0;
    const rd_kafka_ListOffsetsResultInfo_t** infos =
        rd_kafka_ListOffsets_result_infos(result, &count);
    for (size_t i = 0; i < count; ++i) {
      const rd_kafka_topic_partition_t* tp =
          rd_kafka_ListOffsetsResultInfo_topic_partition(infos[i]);
      // The call as a whole can succeed while single partitions fail, so each one's error is
      // checked before its offset is used.
      if (tp->err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return topic_missing(tp->topic);
      if (is_authorization_failure(tp->err))
        return authorization_refused(tp->err, on_topic(tp->topic));
      if (tp->err)
        return internal_error("Reading the offsets of " + std::string(tp->topic) + "-" +
                              std::to_string(tp->partition) +
                              " failed: " + rd_kafka_err2str(tp->err));
      answers[k][{tp->topic, tp->partition}] = {tp->offset,
                                                rd_kafka_ListOffsetsResultInfo_timestamp(infos[i])};
    }
  }
  // A missing partition is reported here so that callers can rely on finding all they asked for.
  // The maps hold a partition once, so the requested partitions must be distinct: a repeated one
  // would leave the map smaller than the list.
  for (const auto& answer : answers)
    if (answer.size() < partitions.size())
      return internal_error("Kafka answered offsets for too few partitions.");
  return answers;
}

// Asks lookup_offsets with a single spec, so the front map is the whole answer, and drops the
// timestamps.
Result<std::map<TopicPartition, int64_t>> list_offsets(
    KafkaClient& client, const std::vector<TopicPartition>& partitions, int64_t spec) {
  auto found = lookup_offsets(client, partitions, {spec});
  if (!found) return found.error();
  std::map<TopicPartition, int64_t> offsets;
  if (found->empty()) return offsets;
  for (const auto& [tp, at] : found->front()) offsets[tp] = at.offset;
  return offsets;
}

// Errors are handled at two levels: finish_admin_call covers the request, and the loop covers each
// topic. MissingTopics::Skip forgives unknown topics alone; a topic that fails for lack of rights
// or another reason still fails the whole call.
Result<std::vector<TopicLayout>> describe_topics(KafkaClient& client,
                                                 const std::vector<std::string>& topics,
                                                 MissingTopics missing, LoginRights rights) {
  if (topics.empty()) return std::vector<TopicLayout>{};
  std::vector<const char*> names;
  for (const auto& t : topics) names.push_back(t.c_str());
  TopicCollectionPtr collection(
      rd_kafka_TopicCollection_of_topic_names(names.data(), names.size()));
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DESCRIBETOPICS);
  if (rights == LoginRights::Ask) {
    ErrorPtr option_error(
        rd_kafka_AdminOptions_set_include_authorized_operations(call.options.get(), 1));
  }
  rd_kafka_DescribeTopics(client.handle(), collection.get(), call.options.get(), call.queue.get());
  // A refusal of the whole request can be pinned to a topic when just one was asked for; with
  // several, no name is given.
  auto event = finish_admin_call(client, call, "Describing the topic",
                                 topics.size() == 1 ? on_topic(topics[0]) : ErrorValues{});
  if (!event) return event.error();

  const auto* result = rd_kafka_event_DescribeTopics_result(event->get());
  size_t count = 0;
  const rd_kafka_TopicDescription_t** descriptions =
      rd_kafka_DescribeTopics_result_topics(result, &count);
  std::vector<TopicLayout> layouts;
  for (size_t i = 0; i < count; ++i) {
    const rd_kafka_TopicDescription_t* d = descriptions[i];
    std::string name = rd_kafka_TopicDescription_name(d);
    const rd_kafka_error_t* error = rd_kafka_TopicDescription_error(d);
    if (error && rd_kafka_error_code(error)) {
      if (rd_kafka_error_code(error) == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) {
        if (missing == MissingTopics::Skip) continue;
        return topic_missing(name);
      }
      if (is_authorization_failure(rd_kafka_error_code(error)))
        return authorization_refused(rd_kafka_error_code(error), on_topic(name));
      return internal_error("Describing topic '" + name + "' failed: " + error_text(error));
    }
    // Readable starts without a value and keeps none when Kafka returns no operations list, which
    // keeps "not known" apart from "not allowed".
    TopicLayout layout{name, {}, std::nullopt};
    size_t operation_count = 0;
    // None when not asked, or from a broker without an authorizer.
    if (const rd_kafka_AclOperation_t* operations =
            rd_kafka_TopicDescription_authorized_operations(d, &operation_count))
      layout.readable = std::any_of(operations, operations + operation_count,
                                    [](rd_kafka_AclOperation_t operation) {
                                      return operation == RD_KAFKA_ACL_OPERATION_READ ||
                                             operation == RD_KAFKA_ACL_OPERATION_ALL;
                                    });
    size_t partition_count = 0;
    const rd_kafka_TopicPartitionInfo_t** partitions =
        rd_kafka_TopicDescription_partitions(d, &partition_count);
    for (size_t p = 0; p < partition_count; ++p) {
      TopicLayout::Partition part;
      part.id = rd_kafka_TopicPartitionInfo_partition(partitions[p]);
      const rd_kafka_Node_t* leader = rd_kafka_TopicPartitionInfo_leader(partitions[p]);
      // A partition without a leader gets -1, the value that led_partitions and the partition
      // checks read as offline.
      part.leader = leader ? rd_kafka_Node_id(leader) : -1;
      size_t n = 0;
      const rd_kafka_Node_t** replicas = rd_kafka_TopicPartitionInfo_replicas(partitions[p], &n);
      for (size_t r = 0; r < n; ++r) part.replicas.push_back(rd_kafka_Node_id(replicas[r]));
      const rd_kafka_Node_t** isr = rd_kafka_TopicPartitionInfo_isr(partitions[p], &n);
      for (size_t r = 0; r < n; ++r) part.isr.push_back(rd_kafka_Node_id(isr[r]));
      layout.partitions.push_back(std::move(part));
    }
    // TopicLayout promises its partitions by number, so they are sorted here and not left in the
    // order of the answer.
    std::sort(layout.partitions.begin(), layout.partitions.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    layouts.push_back(std::move(layout));
  }
  // Kafka could leave a topic out without an error; this turns such a gap into an error, so with
  // Fail a successful answer covers every requested name.
  if (missing == MissingTopics::Fail) {
    for (const auto& t : topics) {
      auto found = layout_named(layouts, t);
      if (!found) return found.error();
    }
  }
  return layouts;
}

// The pointer leads into the caller's vector, so that vector must outlive it and must not be
// changed while the pointer is in use.
Result<const TopicLayout*> layout_named(const std::vector<TopicLayout>& layouts,
                                        const std::string& topic) {
  auto it = std::find_if(layouts.begin(), layouts.end(),
                         [&](const TopicLayout& l) { return l.name == topic; });
  if (it == layouts.end())
    return internal_error("Kafka did not describe topic '" + topic + "'; try again.");
  return &*it;
}

Result<TopicLayout> describe_topic_layout(KafkaClient& client, const std::string& topic) {
  auto layouts = describe_topics(client, {topic});
  if (!layouts) return layouts.error();
  auto found = layout_named(*layouts, topic);
  if (!found) return found.error();
  // The first star unwraps the Result and the second follows the pointer. The layout is copied out
  // because layouts ends with this function.
  return **found;
}

Result<TopicLayout> describe_topic_to_read(KafkaClient& client, const std::string& topic) {
  auto layouts = describe_topics(client, {topic}, MissingTopics::Fail, LoginRights::Ask);
  if (!layouts) return layouts.error();
  auto found = layout_named(*layouts, topic);
  if (!found) return found.error();
  // Comparing the optional with false is deliberate in effect: an empty one is not equal to false,
  // so unknown rights let the read go ahead, and just a definite "no" is refused. Writing
  // !readable would instead refuse the unknown case and let the definite "no" through.
  if ((*found)->readable == false)
    return authorization_refused(RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED, on_topic(topic),
                                 "read the records of topic '" + topic + "'");
  return **found;
}

// Uses the blocking metadata request instead of an admin call, so it has no queue or event and
// sets the client's health marks itself.
Result<std::vector<TopicLayout>> all_topics(KafkaClient& client) {
  const rd_kafka_metadata_t* raw = nullptr;
  rd_kafka_resp_err_t err = rd_kafka_metadata(client.handle(), /*all_topics=*/1, nullptr, &raw,
                                              int(kKafkaCallTimeout.count()));
  // Takes ownership before the error check so that the metadata is released on every path out;
  // after a failure raw is still null.
  MetadataPtr metadata(raw);
  if (err) {
    client.mark_broken();
    return client.failure("Reading the cluster's metadata", err);
  }
  client.mark_healthy();
  std::vector<TopicLayout> topics;
  topics.reserve(size_t(metadata->topic_cnt));
  for (int i = 0; i < metadata->topic_cnt; ++i) {
    const rd_kafka_metadata_topic_t& t = metadata->topics[i];
    // A topic that carries an error is left out, so one bad topic does not spoil the whole
    // listing.
    if (t.err || is_internal_topic(t.topic)) continue;
    TopicLayout layout{t.topic, {}, std::nullopt};
    layout.partitions.reserve(size_t(t.partition_cnt));
    for (int p = 0; p < t.partition_cnt; ++p) {
      const rd_kafka_metadata_partition_t& mp = t.partitions[p];
      // The replica arrays lie inside the metadata, which is released on return, so they are
      // copied into vectors.
      layout.partitions.push_back({mp.id, mp.leader,
                                   std::vector<int32_t>(mp.replicas, mp.replicas + mp.replica_cnt),
                                   std::vector<int32_t>(mp.isrs, mp.isrs + mp.isr_cnt)});
    }
    std::sort(layout.partitions.begin(), layout.partitions.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    topics.push_back(std::move(layout));
  }
  std::sort(topics.begin(), topics.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return topics;
}

namespace {

Error offline(const std::string& topic, int32_t partition) {
  return coded(unavailable("Partition " + std::to_string(partition) + " of topic '" + topic +
                           "' is offline: it has no leader, so Kafka can neither read nor write "
                           "it now."),
               "partition_offline", on_partition(topic, partition));
}

}  // namespace

// Leaves offline partitions out, so the offsets looked up for this list have no entry for them,
// and a caller walking the full layout must expect gaps. With leaders 1, -1 and 2 on partitions 0
// to 2, the list holds partitions 0 and 2.
std::vector<TopicPartition> led_partitions(const std::vector<TopicLayout>& topics) {
  std::vector<TopicPartition> led;
  for (const auto& t : topics)
    for (const auto& p : t.partitions)
      if (p.leader >= 0) led.push_back({t.name, p.id});
  return led;
}

// Stops at the first partition without a leader and names that one in the error; a layout with no
// partitions passes.
Result<Done> check_all_partitions(const TopicLayout& topic) {
  for (const auto& p : topic.partitions)
    if (p.leader < 0) return offline(topic.name, p.id);
  return Done{};
}

// Looks the number up among the ids, so a negative or too large one falls through to the not-found
// error. Asking for partition 3 of a topic with partitions 0 to 2 ends in "(it has 3 partitions)",
// while an existing partition without a leader is reported as offline.
Result<Done> check_partition(const TopicLayout& topic, int32_t partition) {
  for (const auto& p : topic.partitions) {
    if (p.id != partition) continue;
    if (p.leader < 0) return offline(topic.name, partition);
    return Done{};
  }
  return coded(not_found("Partition " + std::to_string(partition) + " does not exist in topic '" +
                         topic.name + "' (it has " + std::to_string(topic.partitions.size()) +
                         " partition" + (topic.partitions.size() == 1 ? "" : "s") + ")."),
               "partition_not_found", on_partition(topic.name, partition));
}

}  // namespace ravlin
