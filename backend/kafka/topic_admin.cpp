/*
 * Changes Kafka topics through librdkafka's admin API and reads their configs. An operation builds
 * a request object, starts an admin call, sends the request to that call's queue and takes the
 * answer with finish_admin_call. An error found there ends the operation, while a refusal for the
 * topic itself sits inside the event and becomes an Error through topic_outcome or config_failure.
 * The changing operations then poll with until_visible, so Done means that a later read agreed.
 * Result arrays belong to the event, which must therefore stay alive while they are read.
 */
#include "topic_admin.h"

#include <algorithm>

#include "cluster_ops.h"
#include "topic_ops.h"
#include "until_visible.h"

namespace ravlin {
namespace {

using ConfigResourcePtr =
    std::unique_ptr<rd_kafka_ConfigResource_t, Deleter<rd_kafka_ConfigResource_destroy>>;
using NewTopicPtr = std::unique_ptr<rd_kafka_NewTopic_t, Deleter<rd_kafka_NewTopic_destroy>>;
using DeleteTopicPtr =
    std::unique_ptr<rd_kafka_DeleteTopic_t, Deleter<rd_kafka_DeleteTopic_destroy>>;
using NewPartitionsPtr =
    std::unique_ptr<rd_kafka_NewPartitions_t, Deleter<rd_kafka_NewPartitions_destroy>>;
using DeleteRecordsPtr =
    std::unique_ptr<rd_kafka_DeleteRecords_t, Deleter<rd_kafka_DeleteRecords_destroy>>;

// A name of 249 characters passes topic_name_problem and one of 250 is refused.
constexpr size_t kMaxTopicNameLength = 249;

// Creation and deletion wait on the controller; the broker answers once it is done or this passes.
void wait_for_controller(AdminCall& call) {
  char err[256];
  // This is how long the broker may hold its answer while the operation completes, which is
  // separate from the client's own request timeout. Creating, deleting and adding partitions set
  // it; the config and record calls below do not.
  rd_kafka_AdminOptions_set_operation_timeout(call.options.get(), int(kKafkaCallTimeout.count()),
                                              err, sizeof err);
}

// Prefers the message sent with the result, which can hold details, and falls back to librdkafka's
// general text for the error code when that message is null or empty.
std::string kafka_reason(const rd_kafka_topic_result_t* result) {
  const char* text = rd_kafka_topic_result_error_string(result);
  return text && *text ? text : rd_kafka_err2str(rd_kafka_topic_result_error(result));
}

// The one topic's answer of a create, delete or partitions call, as an error when it failed.
Result<Done> topic_outcome(const rd_kafka_topic_result_t** results, size_t count,
                           const std::string& topic, const std::string& action) {
  // The callers send one topic per call, so the first failed entry decides the outcome.
  for (size_t i = 0; i < count; ++i) {
    rd_kafka_resp_err_t err = rd_kafka_topic_result_error(results[i]);
    if (!err) continue;
    std::string reason = kafka_reason(results[i]);
    if (err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return topic_not_found(topic);
    // The code "topic_exists" lets a caller tell this refusal from others without reading the
    // sentence.
    if (err == RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS)
      return coded(refused("Topic '" + topic + "' already exists."), "topic_exists",
                   on_topic(topic));
    // Creating may be refused for the topic or for the cluster: the code says which.
    if (is_authorization_failure(err))
      return authorization_refused(err, on_topic(topic), action + " topic '" + topic + "'");
    // `action` is placed in the middle of the sentence, so it has to be a verb phrase: "add
    // partitions to" gives "Kafka refused to add partitions to topic 'x': ...".
    return bad_request("Kafka refused to " + action + " topic '" + topic + "': " + reason);
  }
  // An empty answer holds no error for the loop to find, so without this check it would pass as
  // success.
  if (count == 0) return internal_error("Kafka did not answer for topic '" + topic + "'.");
  return Done{};
}

// The topic's layout now, or none while Kafka does not show it.
Result<std::optional<TopicLayout>> current_layout(KafkaClient& client, const std::string& topic) {
  // With Skip a missing topic comes back as an empty list and not as an error. delete_topic
  // depends on that, because there the absence of the topic is the success it waits for.
  auto layouts = describe_topics(client, {topic}, MissingTopics::Skip);
  if (!layouts) return layouts.error();
  if (layouts->empty()) return std::optional<TopicLayout>{};
  return std::optional<TopicLayout>(std::move(layouts->front()));
}

// Tells whether the topic is listed with at least `count` partitions, all of them led. With a
// count of 6, five listed partitions give false, six with one leader of -1 give false, and seven
// led ones give true. The leader check covers older partitions as well as new ones. A failed
// metadata read is an error and not false, so it ends the polling.
Result<bool> shows_partitions(KafkaClient& client, const std::string& topic, size_t count) {
  auto layout = current_layout(client, topic);
  if (!layout) return layout.error();
  if (!*layout || (*layout)->partitions.size() < count) return false;
  return std::all_of((*layout)->partitions.begin(), (*layout)->partitions.end(),
                     [](const auto& p) { return p.leader >= 0; });
}

// Folds librdkafka's sources into the few that matter here. Topic stands only for an override set
// on the topic itself, and alter_topic_configs relies on this to tell a set value from an
// inherited one.
ConfigSource source_of(rd_kafka_ConfigSource_t source) {
  switch (source) {
    case RD_KAFKA_CONFIG_SOURCE_DYNAMIC_TOPIC_CONFIG: return ConfigSource::Topic;
    case RD_KAFKA_CONFIG_SOURCE_DYNAMIC_BROKER_CONFIG:
    case RD_KAFKA_CONFIG_SOURCE_DYNAMIC_DEFAULT_BROKER_CONFIG:
    case RD_KAFKA_CONFIG_SOURCE_STATIC_BROKER_CONFIG: return ConfigSource::Broker;
    case RD_KAFKA_CONFIG_SOURCE_DEFAULT_CONFIG: return ConfigSource::Default;
    default: return ConfigSource::Other;
  }
}

// Chooses the verb in config_failure's sentences and has no effect on which kind of error is
// returned.
enum class ConfigAccess { Read, Change };

// Turns a failed config resource into an Error. Call it only after rd_kafka_ConfigResource_error
// was nonzero, because success is not handled and would end in the internal error at the bottom.
Error config_failure(const rd_kafka_ConfigResource_t* resource, const std::string& topic,
                     ConfigAccess access) {
  rd_kafka_resp_err_t err = rd_kafka_ConfigResource_error(resource);
  if (err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return topic_not_found(topic);
  if (is_authorization_failure(err))
    return authorization_refused(err, on_topic(topic),
                                 std::string(access == ConfigAccess::Read ? "read" : "change") +
                                     " the configuration of topic '" + topic + "'");
  const char* text = rd_kafka_ConfigResource_error_string(resource);
  std::string reason = text && *text ? text : rd_kafka_err2str(err);
  // These codes blame the content of the request, so the caller gets a bad request with Kafka's
  // reason. What is left after them counts as an internal error.
  if (err == RD_KAFKA_RESP_ERR_INVALID_CONFIG || err == RD_KAFKA_RESP_ERR_INVALID_REQUEST ||
      err == RD_KAFKA_RESP_ERR_POLICY_VIOLATION)
    return bad_request("Kafka refused the change of topic '" + topic + "': " + reason);
  return internal_error(std::string(access == ConfigAccess::Read ? "Reading" : "Changing") +
                        " the configuration of topic '" + topic + "' failed: " + reason);
}

}  // namespace

// Returns a whole sentence that create_topic passes on unchanged as a bad request. The first rule
// broken is the one reported.
std::optional<std::string> topic_name_problem(const std::string& name) {
  if (name.empty()) return "A topic name must not be empty.";
  // Both names consist of legal characters, so the character check further down would let them
  // through.
  if (name == "." || name == "..") return "A topic may not be named '" + name + "'.";
  if (name.size() > kMaxTopicNameLength)
    return "A topic name may be at most " + std::to_string(kMaxTopicNameLength) +
           " characters long, not " + std::to_string(name.size()) + ".";
  // The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
  // char can hold for bytes from 0x80 up. The comparison with 0x80 also rejects letters that only
  // the current locale counts as alphanumeric. An "ü" in UTF-8 is the bytes 0xC3 0xBC, so it is
  // refused at the first of them.
  auto bad = std::find_if(name.begin(), name.end(), [](unsigned char c) {
    return !(std::isalnum(c) && c < 0x80) && c != '.' && c != '_' && c != '-';
  });
  if (bad != name.end())
    return "A topic name may hold only letters a-z and A-Z, digits, '.', '_' and '-'; '" + name +
           "' holds other characters.";
  return std::nullopt;
}

// Compares the names after replacing every '.' by '_'. For "a.b_c" and the existing topics
// "a_b.c", "a.b_c" and "a-b_c", only "a_b.c" is returned: the second is the name itself, and the
// '-' of the third is left as it is. The result keeps the order of `existing`.
std::vector<std::string> colliding_topics(const std::string& name,
                                          const std::vector<std::string>& existing) {
  auto metric_name = [](std::string s) {
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
  };
  std::string wanted = metric_name(name);
  std::vector<std::string> collisions;
  for (const auto& other : existing)
    if (other != name && metric_name(other) == wanted) collisions.push_back(other);
  return collisions;
}

// Checks the request locally, lets Kafka create or validate the topic, then waits until the topic
// can be used. Collisions are only reported in the answer and do not stop the creation.
Result<TopicCreation> create_topic(KafkaClient& client, const NewTopicRequest& r) {
  if (auto problem = topic_name_problem(r.topic)) return bad_request(*problem);
  auto nodes = describe_cluster(client);
  if (!nodes) return nodes.error();
  // Checking this before the call lets the sentence name both numbers: a factor of 3 on a single
  // broker gives "is more than the 1 broker of this cluster".
  if (size_t(r.replication_factor) > nodes->brokers.size())
    return bad_request("The replication factor " + std::to_string(r.replication_factor) +
                       " is more than the " + std::to_string(nodes->brokers.size()) + " broker" +
                       (nodes->brokers.size() == 1 ? "" : "s") + " of this cluster.");
  // The names are read before the creation, for the collision check only. If the topic itself
  // already exists, that is left to Kafka's answer, which topic_outcome turns into "topic_exists".
  auto existing = list_topics(client);
  if (!existing) return existing.error();
  // `created` stays false until the very end, so a validated request comes back with false.
  TopicCreation creation{r.topic, false, colliding_topics(r.topic, *existing)};

  char err[512];
  NewTopicPtr topic(
      rd_kafka_NewTopic_new(r.topic.c_str(), r.partitions, r.replication_factor, err, sizeof err));
  // librdkafka writes the reason into `err` when it returns null.
  if (!topic) return bad_request(std::string("Kafka's client refused the topic: ") + err);
  for (const auto& [name, value] : r.configs)
    if (rd_kafka_NewTopic_set_config(topic.get(), name.c_str(), value.c_str()))
      return bad_request("The config '" + name + "' cannot be set.");
  // The array only borrows the pointer; `topic` still owns the object and frees it on every return
  // path.
  rd_kafka_NewTopic_t* topics[] = {topic.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_CREATETOPICS);
  wait_for_controller(call);
  // With this option the brokers run their checks and answer as for a real creation, but create
  // nothing.
  if (r.validate_only)
    rd_kafka_AdminOptions_set_validate_only(call.options.get(), 1, err, sizeof err);
  rd_kafka_CreateTopics(client.handle(), topics, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Creating the topic", on_topic(r.topic));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_topic_result_t** results =
      rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(event->get()), &count);
  auto outcome = topic_outcome(results, count, r.topic, "create");
  if (!outcome) return outcome.error();
  // Polling after a mere validation would run into the time limit, because the topic never
  // appears.
  if (r.validate_only) return creation;

  // A failure from here on does not undo anything: the topic exists in Kafka, and a second attempt
  // would be answered with "topic_exists".
  auto shown =
      until_visible([&] { return shows_partitions(client, r.topic, size_t(r.partitions)); },
                    "Kafka created topic '" + r.topic + "' but does not list it yet.");
  if (!shown) return shown.error();
  creation.created = true;
  return creation;
}

// Does not look for the topic first; a missing one is reported by Kafka's own answer through
// topic_outcome.
Result<Done> delete_topic(KafkaClient& client, const std::string& name) {
  DeleteTopicPtr topic(rd_kafka_DeleteTopic_new(name.c_str()));
  rd_kafka_DeleteTopic_t* topics[] = {topic.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DELETETOPICS);
  wait_for_controller(call);
  rd_kafka_DeleteTopics(client.handle(), topics, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Deleting the topic", on_topic(name));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_topic_result_t** results =
      rd_kafka_DeleteTopics_result_topics(rd_kafka_event_DeleteTopics_result(event->get()), &count);
  auto outcome = topic_outcome(results, count, name, "delete");
  if (!outcome) return outcome;
  return until_visible(
      [&]() -> Result<bool> {
        auto layout = current_layout(client, name);
        if (!layout) return layout.error();
        // The outer Result tells whether the metadata could be read, and the optional inside it
        // whether the topic is still listed. Only an empty optional ends the wait with success.
        return !layout->has_value();
      },
      "Kafka deleted topic '" + name + "' but still lists it.");
}

// `total` is the number of partitions the topic shall end up with, not the number to add.
Result<Done> add_partitions(KafkaClient& client, const AddPartitionsRequest& r) {
  auto layouts = describe_topics(client, {r.topic});
  if (!layouts) return layouts.error();
  size_t current = layouts->front().partitions.size();
  // A topic with 6 partitions refuses 6 and anything below; 7 adds one.
  if (size_t(r.total) <= current)
    return bad_request("Topic '" + r.topic + "' already has " + std::to_string(current) +
                       " partitions; partitions can only be added, so ask for more than that.");
  char err[512];
  // librdkafka also expects the new total here, so `r.total` goes in without subtracting the
  // current count.
  NewPartitionsPtr partitions(
      rd_kafka_NewPartitions_new(r.topic.c_str(), size_t(r.total), err, sizeof err));
  if (!partitions)
    return bad_request(std::string("Kafka's client refused the partition count: ") + err);
  rd_kafka_NewPartitions_t* list[] = {partitions.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_CREATEPARTITIONS);
  wait_for_controller(call);
  rd_kafka_CreatePartitions(client.handle(), list, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Adding partitions", on_topic(r.topic));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_topic_result_t** results = rd_kafka_CreatePartitions_result_topics(
      rd_kafka_event_CreatePartitions_result(event->get()), &count);
  auto outcome = topic_outcome(results, count, r.topic, "add partitions to");
  if (!outcome) return outcome;
  return until_visible(
      [&] { return shows_partitions(client, r.topic, size_t(r.total)); },
      "Kafka added the partitions of '" + r.topic + "' but does not show them yet.");
}

// Reads the configs with their source and flags, sorted by name. alter_topic_configs calls it
// again and again to see whether a change has arrived, so it has to ask Kafka afresh each time.
Result<std::vector<TopicConfigEntry>> topic_config_entries(KafkaClient& client,
                                                           const std::string& topic) {
  ConfigResourcePtr resource(rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, topic.c_str()));
  rd_kafka_ConfigResource_t* resources[] = {resource.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS);
  rd_kafka_DescribeConfigs(client.handle(), resources, 1, call.options.get(), call.queue.get());
  auto event =
      finish_admin_call(client, call, "Reading the topic's configuration", on_topic(topic));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_ConfigResource_t** described = rd_kafka_DescribeConfigs_result_resources(
      rd_kafka_event_DescribeConfigs_result(event->get()), &count);
  std::vector<TopicConfigEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    if (rd_kafka_ConfigResource_error(described[i]))
      return config_failure(described[i], topic, ConfigAccess::Read);
    size_t entry_count = 0;
    const rd_kafka_ConfigEntry_t** list =
        rd_kafka_ConfigResource_configs(described[i], &entry_count);
    for (size_t e = 0; e < entry_count; ++e) {
      TopicConfigEntry entry;
      entry.name = rd_kafka_ConfigEntry_name(list[e]);
      const char* value = rd_kafka_ConfigEntry_value(list[e]);
      entry.sensitive = rd_kafka_ConfigEntry_is_sensitive(list[e]);
      // A null or sensitive value leaves the entry's value untouched, and `sensitive` tells the
      // reader why nothing is shown.
      if (value && !entry.sensitive) entry.value = value;
      entry.source = source_of(rd_kafka_ConfigEntry_source(list[e]));
      entry.read_only = rd_kafka_ConfigEntry_is_read_only(list[e]);
      entries.push_back(std::move(entry));
    }
  }
  // An answer without any resource is reported as a missing topic, so that it cannot be mistaken
  // for a topic without configs.
  if (count == 0) return topic_not_found(topic);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

// Puts all changes into one resource, sends it, and waits until a fresh read shows every one of
// them. A change without a value removes the topic's override.
Result<Done> alter_topic_configs(KafkaClient& client, const AlterConfigsRequest& r) {
  ConfigResourcePtr resource(rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, r.topic.c_str()));
  for (const auto& change : r.changes) {
    // A null error means that librdkafka took the change into the request. Nothing has been sent
    // yet, so returning here leaves the topic as it was.
    ErrorPtr error(rd_kafka_ConfigResource_add_incremental_config(
        resource.get(), change.name.c_str(),
        change.value ? RD_KAFKA_ALTER_CONFIG_OP_TYPE_SET : RD_KAFKA_ALTER_CONFIG_OP_TYPE_DELETE,
        change.value ? change.value->c_str() : nullptr));
    if (error)
      return bad_request("The change of '" + change.name +
                         "' cannot be sent: " + error_text(error.get()));
  }
  rd_kafka_ConfigResource_t* resources[] = {resource.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_INCREMENTALALTERCONFIGS);
  // The incremental call touches only the configs named in it. The older AlterConfigs call would
  // put the unnamed ones back to their defaults.
  rd_kafka_IncrementalAlterConfigs(client.handle(), resources, 1, call.options.get(),
                                   call.queue.get());
  auto event =
      finish_admin_call(client, call, "Changing the topic's configuration", on_topic(r.topic));
  if (!event) return event.error();
  size_t count = 0;
  const rd_kafka_ConfigResource_t** results = rd_kafka_IncrementalAlterConfigs_result_resources(
      rd_kafka_event_IncrementalAlterConfigs_result(event->get()), &count);
  for (size_t i = 0; i < count; ++i)
    if (rd_kafka_ConfigResource_error(results[i]))
      return config_failure(results[i], r.topic, ConfigAccess::Change);

  return until_visible(
      [&]() -> Result<bool> {
        auto entries = topic_config_entries(client, r.topic);
        if (!entries) return entries.error();
        return std::all_of(r.changes.begin(), r.changes.end(), [&](const ConfigChange& change) {
          auto it = std::find_if(entries->begin(), entries->end(),
                                 [&](const auto& e) { return e.name == change.name; });
          // A config that is not listed at all fits a removal, but not a value that was to be set.
          if (it == entries->end()) return !change.value;
          // After a removal the config is usually still listed, now with the broker's or the
          // default value, so the source is what shows that the override is gone.
          if (!change.value) return it->source != ConfigSource::Topic;
          // An equal value is not enough, since a default may happen to match it; the source must
          // be the topic too. A sensitive value is not read back, so for it the source alone
          // decides.
          return it->source == ConfigSource::Topic && (it->sensitive || it->value == change.value);
        });
      },
      "Kafka accepted the change of topic '" + r.topic + "' but does not show it yet.");
}

// Deletes the records of every partition up to the end offset read at the start, then waits for
// the earliest offsets to reach those ends. Records written in the meantime lie past the ends and
// stay.
Result<Done> empty_topic(KafkaClient& client, const std::string& topic) {
  auto layouts = describe_topics(client, {topic});
  if (!layouts) return layouts.error();
  // An error here ends the call before any record has been deleted.
  auto online = check_all_partitions(layouts->front());
  if (!online) return online;
  auto partitions = led_partitions(*layouts);
  auto latest = list_offsets(client, partitions, kLatestSpec);
  if (!latest) return latest.error();

  auto list = make_partition_list(int(partitions.size()));
  // Kafka deletes the records before the given offset. An end of 50 removes offsets 0 to 49 and
  // makes 50 the earliest.
  for (const auto& [tp, end] : *latest)
    rd_kafka_topic_partition_list_add(list.get(), tp.topic.c_str(), tp.partition)->offset = end;
  DeleteRecordsPtr del(rd_kafka_DeleteRecords_new(list.get()));
  rd_kafka_DeleteRecords_t* dels[] = {del.get()};
  auto call = start_admin_call(client, RD_KAFKA_ADMIN_OP_DELETERECORDS);
  rd_kafka_DeleteRecords(client.handle(), dels, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(client, call, "Emptying the topic", on_topic(topic));
  if (!event) return event.error();
  const auto* offsets =
      rd_kafka_DeleteRecords_result_offsets(rd_kafka_event_DeleteRecords_result(event->get()));
  // Partitions succeed or fail one by one, so the failures are gathered into one sentence such as
  // "partition 0: ...; partition 2: ...". Other partitions may already be emptied when this error
  // is returned. A lack of rights is reported at once instead.
  std::string failed;
  for (int i = 0; offsets && i < offsets->cnt; ++i) {
    rd_kafka_resp_err_t err = offsets->elems[i].err;
    if (is_authorization_failure(err))
      return authorization_refused(err, on_topic(topic),
                                   "delete the records of topic '" + topic + "'");
    if (err)
      failed += (failed.empty() ? "" : "; ") + std::string("partition ") +
                std::to_string(offsets->elems[i].partition) + ": " + rd_kafka_err2str(err);
  }
  if (!failed.empty())
    return refused("Kafka refused to delete the records of topic '" + topic + "' (" + failed +
                   ").");

  return until_visible(
      [&]() -> Result<bool> {
        auto earliest = list_offsets(client, partitions, kEarliestSpec);
        if (!earliest) return earliest.error();
        // The comparison is >= because retention can move the start further than asked. With ends
        // of 50 and 0, the second partition counts as done straight away and the first once its
        // earliest offset is 50 or more.
        return std::all_of(latest->begin(), latest->end(),
                           [&](const auto& e) { return (*earliest)[e.first] >= e.second; });
      },
      "Kafka accepted the deletion but the earliest offsets of '" + topic +
          "' have not moved yet.");
}

}  // namespace ravlin
