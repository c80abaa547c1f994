/*
 * Prepares topics, records, group offsets and ACLs on a Kafka broker through librdkafka, and reads
 * topics back through Kafka's Java console consumer. A KafkaSeed holds one producer handle that
 * also carries its admin calls, while group commits and transactions open a short-lived client of
 * their own. Records are first queued locally; flush_acknowledged() then waits for the delivery
 * reports, whose first refusal note_refused() leaves in first_refusal_. Admin calls are
 * asynchronous too: each puts its answer on a queue that the code polls, and topics and ACLs are
 * then watched until the broker shows them. A LiveMember polls on its own thread, which has to end
 * before its consumer is closed. Failed checks reach the test as std::runtime_error through
 * must().
 */
#include "kafka_seed.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>

namespace ravlin::testing {
namespace {

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// An unknown setting or a bad value throws here, before a client exists. The caller owns the
// result until rd_kafka_new() takes it over.
rd_kafka_conf_t* conf_with(const std::vector<std::pair<std::string, std::string>>& settings) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char err[512];
  for (const auto& [k, v] : settings)
    must(rd_kafka_conf_set(conf, k.c_str(), v.c_str(), err, sizeof err) == RD_KAFKA_CONF_OK, err);
  return conf;
}

rd_kafka_t* new_client(rd_kafka_type_t type,
                       const std::vector<std::pair<std::string, std::string>>& settings) {
  char err[512];
  // On success the new client owns the configuration, so it is not freed here.
  rd_kafka_t* rk = rd_kafka_new(type, conf_with(settings), err, sizeof err);
  must(rk != nullptr, err);
  return rk;
}

// Waits for an admin call's answer and checks the call and then each of its topics, since a
// call can succeed while one of its items failed.
void wait_admin(rd_kafka_queue_t* queue, bool creates, int timeout_ms = 20000) {
  rd_kafka_event_t* event = rd_kafka_queue_poll(queue, timeout_ms);
  must(event != nullptr, "admin call timed out");
  rd_kafka_resp_err_t err = rd_kafka_event_error(event);
  // The error string belongs to the event, so it is copied before the event is destroyed.
  std::string text = err ? rd_kafka_event_error_string(event) : "";
  size_t count = 0;
  // The result accessor has to match the kind of call that was made. When the call itself failed
  // there is no list, and count stays 0.
  const rd_kafka_topic_result_t** items =
      err ? nullptr
      : creates
          ? rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(event), &count)
          : rd_kafka_DeleteTopics_result_topics(rd_kafka_event_DeleteTopics_result(event), &count);
  // Stops at the first failed topic and puts its name in the message, since one call can cover up
  // to a thousand.
  for (size_t i = 0; i < count && !err; ++i) {
    err = rd_kafka_topic_result_error(items[i]);
    if (err)
      text = std::string(rd_kafka_topic_result_name(items[i])) + ": " +
             (rd_kafka_topic_result_error_string(items[i]) ?: rd_kafka_err2str(err));
  }
  // Frees the event ahead of the check, because must() may throw.
  rd_kafka_event_destroy(event);
  must(!err, text);
}

// A created topic takes records once every partition has a leader in the metadata. One topic is
// asked about alone; many are counted in the metadata of all topics, one request per round.
void wait_for_leaders(rd_kafka_t* rk, const std::vector<std::string>& topics, int partitions,
                      std::chrono::seconds within) {
  // An empty topic list leaves nothing to wait for, so the loop below is skipped.
  auto deadline = std::chrono::steady_clock::now() + within;
  std::set<std::string> waiting(topics.begin(), topics.end());
  rd_kafka_topic_t* handle =
      topics.size() == 1 ? rd_kafka_topic_new(rk, topics[0].c_str(), nullptr) : nullptr;
  while (!waiting.empty()) {
    const rd_kafka_metadata_t* md = nullptr;
    // With a handle the request covers that topic alone; without one, the flag 1 asks for all
    // topics. A failed request is not an error here, just a round that clears nothing.
    if (rd_kafka_metadata(rk, handle ? 0 : 1, handle, &md, 10000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
      for (int t = 0; t < md->topic_cnt; ++t) {
        const auto& topic = md->topics[t];
        // Skips topics of other tests, and those whose metadata still carries an error, which are
        // looked at again in the next round.
        if (topic.err || !waiting.count(topic.topic)) continue;
        int led = 0;
        // A partition without a leader has leader -1. With 6 partitions wanted and 5 led, the
        // topic stays in the waiting set; the same holds while the metadata lists fewer partitions
        // than were asked for.
        for (int p = 0; p < topic.partition_cnt; ++p)
          if (topic.partitions[p].leader >= 0) ++led;
        if (led >= partitions) waiting.erase(topic.topic);
      }
      rd_kafka_metadata_destroy(md);
    }
    if (waiting.empty()) break;
    // Checked only after a round, so at least one request is made even with a tiny limit, and a
    // slow request can carry the wait past it.
    if (std::chrono::steady_clock::now() > deadline) {
      if (handle) rd_kafka_topic_destroy(handle);
      must(false, std::to_string(waiting.size()) + " topics (" + *waiting.begin() +
                      ", ...) have partitions without a leader after " +
                      std::to_string(within.count()) + " s");
    }
    // Metadata of all topics is costly on a large cluster, so that form is asked for ten times
    // less often.
    std::this_thread::sleep_for(std::chrono::milliseconds(handle ? 50 : 500));
  }
  if (handle) rd_kafka_topic_destroy(handle);
}

// Remembers the first record the broker refused: a flush only says that nothing is left in
// flight, not that everything it sent was taken.
void note_refused(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
  // This is the address given to rd_kafka_conf_set_opaque(). Reports are delivered on the thread
  // that polls or flushes the producer, so the plain string needs no lock. Delivered records come
  // here too, with err 0.
  auto* first_refusal = static_cast<std::string*>(opaque);
  if (message->err && first_refusal->empty())
    *first_refusal = std::string(rd_kafka_topic_name(message->rkt)) + " [" +
                     std::to_string(message->partition) + "]: " + rd_kafka_err2str(message->err);
}

}  // namespace

std::string test_setting(const char* name) {
  // getenv() gives null for an unset name, which a std::string cannot be built from.
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string broker_address(const std::string& listener) {
  // For example, "SASL_PLAINTEXT" reads RAVLIN_KAFKA_SASL_PLAINTEXT.
  return test_setting(("RAVLIN_KAFKA_" + listener).c_str());
}

nlohmann::json plaintext_connection() {
  return {{"bootstrapServers", broker_address()},
          {"securityProtocol", "PLAINTEXT"},
          {"saslMechanism", "PLAIN"},
          {"saslUsername", ""},
          {"saslPassword", ""},
          {"sslTruststoreLocation", ""},
          {"sslTruststorePassword", ""},
          {"sslKeystoreLocation", ""},
          {"sslKeystorePassword", ""}};
}

std::string unique_name(const std::string& prefix) {
  std::random_device rd;
  char suffix[16];
  // Pads to eight hex digits: a draw of 48879 with prefix "seed-tx" gives
  // "backend-test-seed-tx-0000beef".
  std::snprintf(suffix, sizeof suffix, "%08x", unsigned(rd()));
  return "backend-test-" + prefix + "-" + suffix;
}

// Creating the client does not wait for a connection, so an unreachable broker shows up only in a
// later call. With acks=all a record counts as delivered once all in-sync replicas have it.
KafkaSeed::KafkaSeed(const std::string& bootstrap) : bootstrap_(bootstrap) {
  rd_kafka_conf_t* conf = conf_with({{"bootstrap.servers", bootstrap}, {"acks", "all"}});
  // The callback and its opaque pointer have to be set before rd_kafka_new(), which takes the
  // configuration over. The client keeps the address of first_refusal_, so this object must stay
  // in place while the producer lives.
  rd_kafka_conf_set_dr_msg_cb(conf, note_refused);
  rd_kafka_conf_set_opaque(conf, &first_refusal_);
  char err[512];
  producer_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  must(producer_ != nullptr, err);
}

void KafkaSeed::flush_acknowledged(int timeout_ms) {
  must(rd_kafka_flush(producer_, timeout_ms) == RD_KAFKA_RESP_ERR_NO_ERROR,
       "produce not acknowledged");
  // Served by the flush's own polling, so every record's report has arrived by now.
  std::string refused;
  // Empties the member while taking its text, so a refusal is reported once and does not fail the
  // next batch as well.
  std::swap(refused, first_refusal_);
  must(refused.empty(), "the broker refused a record: " + refused);
}

KafkaSeed::~KafkaSeed() {
  // Gives records still queued, for instance after a send that threw, up to 10 s to go out. The
  // result is ignored because a destructor should not throw. Reports may still write
  // first_refusal_, which is alive until this body ends.
  rd_kafka_flush(producer_, 10000);
  rd_kafka_destroy(producer_);
}

void KafkaSeed::delete_topic(const std::string& topic) {
  char err[512];
  rd_kafka_DeleteTopic_t* dt = rd_kafka_DeleteTopic_new(topic.c_str());
  rd_kafka_queue_t* queue = rd_kafka_queue_new(producer_);
  rd_kafka_AdminOptions_t* options =
      rd_kafka_AdminOptions_new(producer_, RD_KAFKA_ADMIN_OP_DELETETOPICS);
  // Lets the broker take up to 10 s to carry out the deletion before it answers, well inside the
  // 20 s that wait_admin() allows.
  rd_kafka_AdminOptions_set_operation_timeout(options, 10000, err, sizeof err);
  rd_kafka_DeleteTopics(producer_, &dt, 1, options, queue);
  wait_admin(queue, false);
  rd_kafka_AdminOptions_destroy(options);
  rd_kafka_queue_destroy(queue);
  rd_kafka_DeleteTopic_destroy(dt);
}

void KafkaSeed::create_topic(const std::string& topic, int partitions, int replication_factor) {
  create_topics({topic}, partitions, {}, std::chrono::seconds(20), replication_factor);
}

void KafkaSeed::create_topics(const std::vector<std::string>& topics, int partitions,
                              const Configs& configs, std::chrono::seconds within,
                              int replication_factor) {
  // One request for thousands of topics would outlast any sensible timeout on the broker.
  constexpr size_t kPerCall = 1000;
  const int timeout_ms = int(std::chrono::milliseconds(within).count());
  // Splits the list into calls made one after another: 2500 topics go out as 1000, 1000 and 500. A
  // refused topic throws, and later groups are then not sent.
  for (size_t first = 0; first < topics.size(); first += kPerCall) {
    char err[512];
    std::vector<rd_kafka_NewTopic_t*> created;
    for (size_t i = first; i < std::min(first + kPerCall, topics.size()); ++i) {
      rd_kafka_NewTopic_t* nt =
          rd_kafka_NewTopic_new(topics[i].c_str(), partitions, replication_factor, err, sizeof err);
      must(nt != nullptr, err);
      for (const auto& [name, value] : configs)
        rd_kafka_NewTopic_set_config(nt, name.c_str(), value.c_str());
      created.push_back(nt);
    }
    rd_kafka_queue_t* queue = rd_kafka_queue_new(producer_);
    rd_kafka_AdminOptions_t* options =
        rd_kafka_AdminOptions_new(producer_, RD_KAFKA_ADMIN_OP_CREATETOPICS);
    // The operation timeout is how long the broker may work on the creation; the request timeout
    // is how long the client waits for its reply.
    rd_kafka_AdminOptions_set_operation_timeout(options, timeout_ms, err, sizeof err);
    rd_kafka_AdminOptions_set_request_timeout(options, timeout_ms, err, sizeof err);
    rd_kafka_CreateTopics(producer_, created.data(), created.size(), options, queue);
    // Waits 10 s longer than the call's own limit, so that a timeout arrives as an event with its
    // error text. With the default 20 s this is 30 s.
    wait_admin(queue, true, timeout_ms + 10000);
    rd_kafka_AdminOptions_destroy(options);
    rd_kafka_queue_destroy(queue);
    for (auto* nt : created) rd_kafka_NewTopic_destroy(nt);
  }
  // Runs once for all groups together and starts a fresh `within`, so the whole method can last
  // longer than that.
  wait_for_leaders(producer_, topics, partitions, within);
}

void KafkaSeed::produce(const std::string& topic, int partition,
                        const std::optional<std::string>& key,
                        const std::optional<std::string>& value, int64_t timestamp,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  rd_kafka_headers_t* hdrs = rd_kafka_headers_new(headers.size());
  for (const auto& [k, v] : headers)
    rd_kafka_header_add(hdrs, k.data(), ssize_t(k.size()), v.data(), ssize_t(v.size()));
  // The argument macros cast without parentheses, so plain variables go in.
  const void* key_bytes = key ? key->data() : nullptr;
  size_t key_size = key ? key->size() : 0;
  // An absent value is sent as null, which is a tombstone on a compacted topic, while an empty
  // string is sent as an empty value because data() is not null. The key follows the same rule.
  void* value_bytes = value ? const_cast<char*>(value->data()) : nullptr;
  size_t value_size = value ? value->size() : 0;
  // The copy flag makes librdkafka take its own copy of the key and value, so the caller's strings
  // need not outlive the call. A timestamp of 0 means the current time.
  auto send = [&] {
    return rd_kafka_producev(
        producer_, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_KEY(key_bytes, key_size),
        RD_KAFKA_V_VALUE(value_bytes, value_size), RD_KAFKA_V_TIMESTAMP(timestamp),
        RD_KAFKA_V_HEADERS(hdrs), RD_KAFKA_V_END);
  };
  // On a cluster of several brokers, one that has not yet taken in a new topic may answer a
  // metadata request without it, and the producer then calls the topic unknown for a moment.
  // A refused record leaves the headers with us, so they go again.
  rd_kafka_resp_err_t err = send();
  // Retries for about 10 s, and for this one error only; others fall through to the check below.
  for (int i = 0; err == RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    err = send();
  }
  // A queued record owns its headers, so they are freed only when the last send failed, and before
  // must() throws.
  if (err) rd_kafka_headers_destroy(hdrs);
  must(!err, rd_kafka_err2str(err));
  flush_acknowledged(10000);
}

void KafkaSeed::produce_many(const std::string& topic, int partition, int count) {
  for (int i = 0; i < count; ++i) {
    // A count of 3 writes "v0", "v1" and "v2", without keys or headers.
    std::string value = "v" + std::to_string(i);
    rd_kafka_resp_err_t err =
        rd_kafka_producev(producer_, RD_KAFKA_V_TOPIC(topic.c_str()),
                          RD_KAFKA_V_PARTITION(partition), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                          RD_KAFKA_V_VALUE(value.data(), value.size()), RD_KAFKA_V_END);
    // A full local queue counts as a failure here, unlike in produce_all(), so `count` has to fit
    // in the producer's queue.
    must(!err, rd_kafka_err2str(err));
  }
  flush_acknowledged(10000);
}

void KafkaSeed::commit(const std::string& group,
                       const std::map<std::pair<std::string, int>, int64_t>& offsets) {
  // This consumer never subscribes, so it commits as an outsider. Kafka accepts that only while
  // the group has no active members.
  rd_kafka_t* consumer =
      new_client(RD_KAFKA_CONSUMER, {{"bootstrap.servers", bootstrap_}, {"group.id", group}});
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(int(offsets.size()));
  // A committed offset is the next one to read: 5 means that offsets 0 to 4 are done.
  for (const auto& [tp, offset] : offsets)
    rd_kafka_topic_partition_list_add(list, tp.first.c_str(), tp.second)->offset = offset;
  // A fresh broker may still be setting up the group's coordinator.
  rd_kafka_resp_err_t err;
  // Only coordinator errors are tried again, for about 30 s; success or another error ends the
  // loop at once.
  for (int attempt = 0; attempt < 60; ++attempt) {
    err = rd_kafka_commit(consumer, list, /*async=*/0);
    if (err != RD_KAFKA_RESP_ERR__WAIT_COORD &&
        err != RD_KAFKA_RESP_ERR_COORDINATOR_NOT_AVAILABLE &&
        err != RD_KAFKA_RESP_ERR_COORDINATOR_LOAD_IN_PROGRESS &&
        err != RD_KAFKA_RESP_ERR_NOT_COORDINATOR)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Everything is released before the check, which may throw.
  rd_kafka_topic_partition_list_destroy(list);
  rd_kafka_consumer_close(consumer);
  rd_kafka_destroy(consumer);
  must(!err, std::string("commit failed: ") + rd_kafka_err2str(err));
}

void KafkaSeed::grant(const std::string& principal, const std::vector<Right>& rights) {
  char err[512];
  std::vector<rd_kafka_AclBinding_t*> bindings;
  for (const auto& r : rights) {
    // The host "*" stands for any host, and the literal pattern matches just the resource with
    // this name.
    rd_kafka_AclBinding_t* binding = rd_kafka_AclBinding_new(
        r.resource, r.name.c_str(), RD_KAFKA_RESOURCE_PATTERN_LITERAL, principal.c_str(), "*",
        r.operation, RD_KAFKA_ACL_PERMISSION_TYPE_ALLOW, err, sizeof err);
    must(binding != nullptr, err);
    bindings.push_back(binding);
  }
  rd_kafka_queue_t* queue = rd_kafka_queue_new(producer_);
  rd_kafka_CreateAcls(producer_, bindings.data(), bindings.size(), nullptr, queue);
  // The request keeps its own copies, so the bindings can go before the answer arrives.
  rd_kafka_AclBinding_destroy_array(bindings.data(), bindings.size());
  rd_kafka_event_t* event = rd_kafka_queue_poll(queue, 20000);
  must(event != nullptr, "creating the ACLs timed out");
  std::string failure = rd_kafka_event_error(event) ? rd_kafka_event_error_string(event) : "";
  size_t count = 0;
  const rd_kafka_acl_result_t** results =
      failure.empty()
          ? rd_kafka_CreateAcls_result_acls(rd_kafka_event_CreateAcls_result(event), &count)
          : nullptr;
  // The call can succedd while a single ACL was refused, so each result is looked at until one has
  // an error. The text is copied because it belongs to the event.
  for (size_t i = 0; i < count && failure.empty(); ++i)
    if (const rd_kafka_error_t* error = rd_kafka_acl_result_error(results[i]))
      failure = rd_kafka_error_string(error);
  rd_kafka_event_destroy(event);
  must(failure.empty(), "Kafka refused the ACLs: " + failure);

  // The controller answers once it has written the ACLs; the broker applies them a moment later.
  rd_kafka_AclBindingFilter_t* mine = rd_kafka_AclBindingFilter_new(
      RD_KAFKA_RESOURCE_ANY, nullptr, RD_KAFKA_RESOURCE_PATTERN_ANY, principal.c_str(), nullptr,
      RD_KAFKA_ACL_OPERATION_ANY, RD_KAFKA_ACL_PERMISSION_TYPE_ANY, err, sizeof err);
  must(mine != nullptr, err);
  // Asks once for the principal's ACLs and tells whether all rights are among them. No answer
  // within 10 s gives false; an error leaves an empty list, in which no right is found.
  auto shown = [&] {
    rd_kafka_DescribeAcls(producer_, mine, nullptr, queue);
    rd_kafka_event_t* described = rd_kafka_queue_poll(queue, 10000);
    if (!described) return false;
    size_t n = 0;
    const rd_kafka_AclBinding_t** acls =
        rd_kafka_event_error(described)
            ? nullptr
            : rd_kafka_DescribeAcls_result_acls(rd_kafka_event_DescribeAcls_result(described), &n);
    bool all = std::all_of(rights.begin(), rights.end(), [&](const Right& r) {
      // The filter has already settled the principal, so resource type, name and operation are
      // what remain to compare.
      return std::any_of(acls, acls + n, [&](const rd_kafka_AclBinding_t* acl) {
        return rd_kafka_AclBinding_restype(acl) == r.resource &&
               rd_kafka_AclBinding_name(acl) == r.name &&
               rd_kafka_AclBinding_operation(acl) == r.operation;
      });
    });
    rd_kafka_event_destroy(described);
    return all;
  };
  bool applied = false;
  // Stops asking as soon as the rights show. The pauses add up to 10 s, and the time the requests
  // take comes on top.
  for (int attempt = 0; attempt < 100 && !(applied = shown()); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rd_kafka_AclBinding_destroy(mine);
  rd_kafka_queue_destroy(queue);
  must(applied, "the broker does not show the new ACLs after 10 s");
}

LiveMember::LiveMember(const std::string& group, const std::string& topic, Commits commits)
    : consumer_(new_client(RD_KAFKA_CONSUMER,
                           {{"bootstrap.servers", broker_address()},
                            {"group.id", group},
                            {"session.timeout.ms", "10000"},
                            {"auto.offset.reset", "earliest"},
                            {"enable.auto.commit", commits == Commits::Auto ? "true" : "false"}})),
      topic_(topic) {
  // Sends the client's other events to the consumer queue as well, so the single poll loop below
  // serves them all.
  rd_kafka_poll_set_consumer(consumer_);
  rd_kafka_topic_partition_list_t* topics = rd_kafka_topic_partition_list_new(1);
  // A subscription names topics only; the unassigned partition leaves the choice to the group.
  rd_kafka_topic_partition_list_add(topics, topic.c_str(), RD_KAFKA_PARTITION_UA);
  // Returns before the group has been joined, which is why tests wait on assigned().
  rd_kafka_subscribe(consumer_, topics);
  rd_kafka_topic_partition_list_destroy(topics);
  // Joining and rebalancing need regular polls. Records are read and dropped, and the 100 ms poll
  // limit lets the loop notice stop_ soon.
  poller_ = std::thread([this] {
    while (!stop_) {
      rd_kafka_message_t* m = rd_kafka_consumer_poll(consumer_, 100);
      if (m) rd_kafka_message_destroy(m);
    }
  });
}

bool LiveMember::assigned() {
  // The client hands over a new list, which has to be freed here. The answer can turn false again
  // after a rebalance.
  rd_kafka_topic_partition_list_t* list = nullptr;
  if (rd_kafka_assignment(consumer_, &list) != RD_KAFKA_RESP_ERR_NO_ERROR) return false;
  bool any = list->cnt > 0;
  rd_kafka_topic_partition_list_destroy(list);
  return any;
}

void LiveMember::commit(int partition, int64_t offset) {
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(list, topic_.c_str(), partition)->offset = offset;
  // Blocks the test's thread until Kafka answers, while the poller goes on using the same handle;
  // librdkafka allows both at once.
  rd_kafka_resp_err_t err = rd_kafka_commit(consumer_, list, /*async=*/0);
  rd_kafka_topic_partition_list_destroy(list);
  must(err == RD_KAFKA_RESP_ERR_NO_ERROR, std::string("commit failed: ") + rd_kafka_err2str(err));
}

LiveMember::~LiveMember() {
  // The poller has to be finished before the consumer is closed and destroyed, since it uses the
  // handle. Closing leaves the group right away, so others need not wait out the 10 s session
  // timeout.
  stop_ = true;
  poller_.join();
  rd_kafka_consumer_close(consumer_);
  rd_kafka_destroy(consumer_);
}

void KafkaSeed::produce_all(const std::string& topic, const std::vector<Record>& records) {
  for (const auto& r : records) {
    void* value_bytes = const_cast<char*>(r.value.data());
    size_t value_size = r.value.size();
    rd_kafka_resp_err_t err;
    // A full queue is no failure here: polling serves delivery reports, which frees room, and the
    // same record is then tried again, so the order holds.
    while ((err = rd_kafka_producev(
                producer_, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(r.partition),
                RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_VALUE(value_bytes, value_size),
                RD_KAFKA_V_TIMESTAMP(r.timestamp), RD_KAFKA_V_END)) ==
           RD_KAFKA_RESP_ERR__QUEUE_FULL)
      rd_kafka_poll(producer_, 100);
    must(!err, rd_kafka_err2str(err));
  }
  flush_acknowledged(30000);
}

void KafkaSeed::produce_in_transactions(const std::string& topic,
                                        const std::vector<Record>& records) {
  // A transactional id makes a producer send only inside transactions, so the shared one cannot be
  // used. The id is unique because a second producer with the same id would fence off the first.
  rd_kafka_t* producer =
      new_client(RD_KAFKA_PRODUCER,
                 {{"bootstrap.servers", bootstrap_}, {"transactional.id", unique_name("seed-tx")}});
  // These calls return null on success and otherwise an error the caller owns, so its text is
  // copied before it is freed.
  auto check = [](rd_kafka_error_t* error) {
    std::string text = error ? rd_kafka_error_string(error) : "";
    if (error) rd_kafka_error_destroy(error);
    must(text.empty(), "transaction failed: " + text);
  };
  // Needed once, before the first transaction begins.
  check(rd_kafka_init_transactions(producer, 30000));
  for (const auto& r : records) {
    // In a new topic, three records for one partition land at offsets 0, 2 and 4, with the commit
    // markers at 1, 3 and 5.
    check(rd_kafka_begin_transaction(producer));
    void* value_bytes = const_cast<char*>(r.value.data());
    size_t value_size = r.value.size();
    rd_kafka_resp_err_t err = rd_kafka_producev(
        producer, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(r.partition),
        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_VALUE(value_bytes, value_size),
        RD_KAFKA_V_TIMESTAMP(r.timestamp), RD_KAFKA_V_END);
    must(!err, rd_kafka_err2str(err));
    // Committing first flushes what is outstanding and fails if a record was not delivered, so no
    // separate flush is needed.
    check(rd_kafka_commit_transaction(producer, 30000));
  }
  rd_kafka_destroy(producer);
}

std::vector<ConsumedRecord> consume_with_kafka_tool(const std::string& topic, int expected) {
  // The tool stops after `expected` records or after 15 s without one, so the result can be
  // shorter than asked for. Values are not printed, which keeps record text from being taken for a
  // field.
  std::string out =
      run_kafka_tool("org.apache.kafka.tools.consumer.ConsoleConsumer",
                     {"--bootstrap-server", broker_address(), "--topic", topic, "--from-beginning",
                      "--max-messages", std::to_string(expected), "--timeout-ms", "15000",
                      "--property", "print.timestamp=true", "--property", "print.partition=true",
                      "--property", "print.offset=true", "--property", "print.value=false"});
  std::vector<ConsumedRecord> records;
  size_t at = 0;
  // Matches the end of both "CreateTime:" and "LogAppendTime:". A line with Time:1000, Partition:2
  // and Offset:5 gives timestamp 1000, partition 2 and offset 5.
  while ((at = out.find("Time:", at)) != std::string::npos) {
    ConsumedRecord r;
    must(std::sscanf(out.c_str() + at, "Time:%ld\tPartition:%d\tOffset:%ld", &r.timestamp,
                     &r.partition, &r.offset) == 3,
         "unexpected console consumer output: " + out.substr(at, 80));
    records.push_back(r);
    // Steps over the five characters of "Time:", so the next search finds the following record.
    at += 5;
  }
  return records;
}

std::string run_kafka_tool(const std::string& main_class, const std::vector<std::string>& args) {
  const char* classpath = std::getenv("RAVLIN_KAFKA_CLI_CLASSPATH");
  // A small heap and the first compiler tier alone suit a short-lived tool, where start-up takes
  // most of the time.
  std::string command = "java -Xmx256m -XX:TieredStopAtLevel=1 -cp '" +
                        std::string(classpath ? classpath : "") + "' " + main_class;
  // The quotes keep spaces and wildcards from the shell; an argument must not hold a single quote
  // of its own.
  for (const auto& a : args) command += " '" + a + "'";
  // Drops the tool's log lines, so the output holds only what it prints as its result.
  command += " 2>/dev/null";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  must(pipe != nullptr, "cannot run " + main_class);
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  // Waits for the tool to end. Its exit status is not passed on, so callers judge by the output.
  pclose(pipe);
  return output;
}

}  // namespace ravlin::testing
