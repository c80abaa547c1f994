#include "api_server.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>
#include <type_traits>

#include "access.h"
#include "kafka/cluster_ops.h"
#include "kafka/group_admin.h"
#include "kafka/group_ops.h"
#include "kafka/message_ops.h"
#include "kafka/topic_admin.h"
#include "kafka/topic_ops.h"
#include "memory_return.h"
#include "platform/platform.h"
#include "ravlin_version.h"
#include "schema/avro_codec.h"
#include "schema/protobuf_codec.h"
#include "schema/registry_browser.h"
#include "schema/registry_client.h"
#include "schema/registry_decoder.h"
#include "schema/schema_encoder.h"
#include "wire/admin_json.h"
#include "wire/message_json.h"
#include "wire/schema_json.h"
#include "wire/wire_json.h"

namespace ravlin {
namespace {

using json = Json;

int status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadRequest: return 400;
    case ErrorKind::Unauthorized: return 401;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::Refused: return 409;
    case ErrorKind::Unavailable: return 502;
    case ErrorKind::Internal: return 500;
    case ErrorKind::Forbidden: return 403;
    case ErrorKind::Busy: return 503;
  }
  return 500;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, const Error& error) {
  send_json(res, status_of(error.kind), error_json(error));
}

void allow_origin(const httplib::Request& req, httplib::Response& res, int page_port) {
  std::string origin = req.get_header_value("Origin");
  if (!is_allowed_origin(origin, page_port)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

// Runs an operation with the pooled admin client of a connection, holding one of the
// cluster's in-flight places meanwhile; a client that lost its connection is dropped so the next
// request starts afresh.
template <class F>
auto with_admin(ClientPool& pool, InFlightLimit& limit, const ClusterConnection& connection,
                F&& operation) -> decltype(operation(std::declval<KafkaClient&>())) {
  auto slot = limit.enter(connection_key(connection));
  if (!slot)
    return coded(busy("Still waiting for " + std::to_string(limit.per_key()) +
                      " earlier calls to the cluster at " + connection.bootstrap_servers +
                      "; try again once they have answered. Is the cluster slow or unreachable?"),
                 "cluster_busy", on_broker(connection.bootstrap_servers));
  auto client = pool.admin(connection);
  if (!client) return client.error();
  auto result = operation(**client);
  if ((*client)->broken()) pool.discard(connection, *client);
  return result;
}

// The connection of a request, where it travels: a `cluster` member, or the whole body.
bool marked_read_only(const json& body) {
  if (!body.is_object()) return false;
  auto cluster = body.find("cluster");
  const json& connection = cluster != body.end() && cluster->is_object() ? *cluster : body;
  auto flag = connection.find("readOnly");
  return flag != connection.end() && flag->is_boolean() && flag->get<bool>();
}

// A request of a connection and the names of the things it acts on: {"cluster": .., "topic": ..}.
template <size_t N>
struct Named {
  ClusterConnection cluster;
  std::array<std::string, N> names;
};

template <class... Members>
auto named(Members... members) {
  return [=](const json& body) -> Result<Named<sizeof...(Members)>> {
    auto connection = read_cluster_member(body);
    if (!connection) return connection.error();
    Named<sizeof...(Members)> request{*connection, {}};
    size_t i = 0;
    for (const char* member : {members...}) {
      auto name = read_name(body, member);
      if (!name) return name.error();
      request.names[i++] = std::move(*name);
    }
    return request;
  };
}

const ClusterConnection& connection_of(const ClusterConnection& connection) { return connection; }
template <class Request>
const ClusterConnection& connection_of(const Request& request) {
  return request.cluster;
}

// Calls a Kafka operation with what it takes: the whole request, nothing beyond the client for
// a bare connection, or the names of a named request.
template <class Operate, class Request>
auto run_operation(Operate& operate, KafkaClient& client, const Request& request) {
  if constexpr (std::is_invocable_v<Operate&, KafkaClient&, const Request&>)
    return operate(client, request);
  else if constexpr (std::is_same_v<Request, ClusterConnection>)
    return operate(client);
  else
    return std::apply([&](const auto&... names) { return operate(client, names...); },
                      request.names);
}

std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A writer that answers failures too, instead of leaving them to become error answers.
template <class Write>
struct AnswersFailures {
  Write write;
};
template <class Write>
AnswersFailures<Write> answers_failures(Write write) {
  return {std::move(write)};
}

template <class Write, class Value>
Result<std::string> write_answer(const AnswersFailures<Write>& writer, Result<Value>&& outcome) {
  return json_text(writer.write(outcome));
}

template <class Write, class Value>
Result<std::string> write_answer(const Write& write, Result<Value>&& outcome) {
  if (!outcome) return outcome.error();
  auto written = write(std::move(*outcome));
  if constexpr (std::is_same_v<decltype(written), std::string>)
    return written;
  else
    return json_text(written);
}

// A query's records and how its answer writes bytes that are not UTF-8.
struct QueryAnswer {
  std::vector<MessageRecord> records;
  InvalidUtf8 invalid_utf8;
};

// Asks the connection's registry for its subjects: what answered, or why nothing did. A URL or
// trust store that cannot be used is a bad request; a registry that cannot be reached is the
// test's answer.
Result<json> test_registry(const SchemaRegistryConnection& registry) {
  if (registry.url.empty())
    return coded(bad_request("The connection names no schema registry; enter its URL first."),
                 "registry_url_missing");
  auto client = RegistryClient::open(registry);
  if (!client) return client.error();
  auto began = Clock::now();
  auto subjects = client->count_subjects();
  auto elapsed = std::chrono::duration_cast<Millis>(Clock::now() - began).count();
  if (!subjects) {
    json answer = error_json(subjects.error());
    answer["ok"] = false;
    answer["url"] = registry.url;
    return answer;
  }
  return json{{"ok", true}, {"url", registry.url}, {"subjects", *subjects}, {"elapsedMs", elapsed}};
}

// The handler of an endpoint that asks the request's schema registry and no cluster: reads the
// request, runs `operate` with a client of the connection's registry, writes what it gives.
template <class Read, class Operate, class Write>
auto with_registry(Read read, Operate operate, Write write) {
  return [read, operate, write](const json& body) -> Result<std::variant<std::string, StreamWork>> {
    auto request = read(body);
    if (!request) return request.error();
    auto registry = RegistryClient::open(request->cluster.schema_registry);
    if (!registry) return registry.error();
    auto outcome = operate(*registry, request->request);
    auto text = write_answer(write, std::move(outcome));
    if (!text) return text.error();
    return std::variant<std::string, StreamWork>(std::move(*text));
  };
}

// Writers shared by several endpoints.
auto as_json = [](const auto& value) { return to_json(value); };
auto nothing = [](const auto&) { return json::object(); };

}  // namespace

ApiServer::ApiServer(std::string token, int page_port, Millis trend_interval)
    : token_(std::move(token)),
      page_port_(page_port),
      in_flight_(kCallsPerCluster),
      sampler_(pool_, SamplerLimits{.interval = trend_interval}) {
  server_.set_payload_max_length(kMaxRequestBytes);
  // The library's default also sets SO_REUSEPORT, which would let a second process share
  // our port instead of failing to bind.
  server_.set_socket_options([this](socket_t sock) {
    platform::claim_port_exclusively(static_cast<std::uintptr_t>(sock));
    listen_socket_ = sock;
  });
  // Workers are cheap while idle; a call that waits for a slow cluster holds one, and so does
  // an idle kept-alive connection until its timeout.
  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server_.set_keep_alive_max_count(1000);
  server_.set_read_timeout(30, 0);
  // A streamed answer (a search, a live tail) waits while its page is busy and not reading, and
  // the work behind it waits too, so nothing is lost; only a page gone quiet for this long ends
  // it. A page that closed its connection is noticed at once whatever this says.
  server_.set_write_timeout(kStalledReaderSeconds, 0);
  // Called once an answer is written, when the memory it took is free again.
  server_.set_logger([](const httplib::Request&, const httplib::Response& res) {
    return_memory_after(res.body.size());
  });
  add_routes();
}

bool ApiServer::authorized(const httplib::Request& req, httplib::Response& res) const {
  if (bearer_matches(req.get_header_value("Authorization"), token_)) return true;
  send_error(res, coded({ErrorKind::Unauthorized, "Missing or wrong access token."}, "bad_token"));
  return false;
}

// An endpoint that reads its request, runs `operate` with the pooled admin client of the
// request's cluster, and writes what it gives.
template <class Read, class Operate, class Write>
ApiServer::Endpoint ApiServer::call(const char* path, Read read, Operate operate, Write write,
                                    Effect effect) {
  return {"POST", path, effect, [this, read, operate, write](const json& body) -> Result<Answer> {
            auto request = read(body);
            if (!request) return request.error();
            auto outcome = with_admin(
                pool_, in_flight_, connection_of(*request),
                [&](KafkaClient& client) { return run_operation(operate, client, *request); });
            auto text = write_answer(write, std::move(outcome));
            if (!text) return text.error();
            return Answer(std::move(*text));
          }};
}

// An endpoint whose answer streams JSON Lines while the work `start` gives runs.
template <class Read, class Start>
ApiServer::Endpoint ApiServer::stream(const char* path, Read read, Start start) {
  return {"POST", path, Effect::Reads, [read, start](const json& body) -> Result<Answer> {
            auto request = read(body);
            if (!request) return request.error();
            Result<StreamWork> work = start(std::move(*request));
            if (!work) return work.error();
            return Answer(std::move(*work));
          }};
}

// For operations that read records: adds a consumer of the request's cluster, lent by the pool.
template <class Operate>
auto ApiServer::with_consumer(Operate operate) {
  return [this, operate](KafkaClient& admin,
                         const auto& request) -> decltype(operate(admin, admin, request)) {
    auto consumer = pool_.consumer(request.cluster);
    if (!consumer) return consumer.error();
    return operate(admin, **consumer, request);
  };
}

// Every endpoint of the API. Adding one: its Kafka operation, its wire record with a reader
// and a writer, and one entry here.
std::vector<ApiServer::Endpoint> ApiServer::endpoints() {
  const auto changes = Effect::Changes;
  return {
      {"GET", "/api/health", Effect::Reads,
       [](const json&) -> Result<Answer> {
         json decodes = json::array();
         if (avro_available()) decodes.push_back("avro");
         if (protobuf_available()) decodes.push_back("protobuf");
         decodes.push_back("json");
         return Answer(json_text({{"status", "UP"}, {"version", kVersion}, {"decodes", decodes}}));
       }},

      call("/api/cluster/test", read_cluster_connection, check_cluster,
           // A cluster that cannot be reached is the test's answer, not a failed request.
           answers_failures([](const Result<ClusterCheck>& check) {
             if (check) return to_json(check.value());
             json answer = error_json(check.error());
             answer["ok"] = false;
             return answer;
           })),
      // Needs no Kafka: only the connection's `schemaRegistry` member is read and asked.
      {"POST", "/api/registry/test", Effect::Reads,
       [](const json& body) -> Result<Answer> {
         if (!body.is_object()) return bad_request("The request body must be a JSON object.");
         auto registry = read_schema_registry(body);
         if (!registry) return registry.error();
         auto tested = test_registry(*registry);
         if (!tested) return tested.error();
         return Answer(json_text(*tested));
       }},
      {"POST", "/api/schemas/subjects", Effect::Reads,
       with_registry(
           read_compatibility_request,
           [](const RegistryClient& r, const SubjectName&) { return list_subjects(r); }, as_json)},
      {"POST", "/api/schemas/subject", Effect::Reads,
       with_registry(
           read_registry_request,
           [](const RegistryClient& r, const SubjectName& s) {
             return subject_versions(r, s.subject);
           },
           as_json)},
      {"POST", "/api/schemas/version", Effect::Reads,
       with_registry(read_schema_version_request, schema_version, as_json)},
      {"POST", "/api/schemas/compatibility", Effect::Reads,
       with_registry(
           read_compatibility_request,
           [](const RegistryClient& r, const SubjectName& s) {
             return compatibility_levels(r, s.subject);
           },
           as_json)},
      {"POST", "/api/schemas/check", Effect::Reads,
       with_registry(read_new_schema_request, check_compatibility, as_json)},
      {"POST", "/api/schemas/register", changes,
       with_registry(read_new_schema_request, register_schema, as_json)},
      {"POST", "/api/schemas/delete", changes,
       with_registry(read_schema_deletion_request, delete_schema,
                     [](const std::vector<int32_t>& versions) {
                       return json{{"deletedVersions", versions}};
                     })},
      call("/api/cluster/overview", read_cluster_connection, cluster_overview, as_json),
      call("/api/cluster/metrics", read_cluster_connection, cluster_metrics, as_json),

      call("/api/topics/list", read_cluster_connection, list_topics,
           [](const std::vector<std::string>& topics) {
             return json{{"topics", topics}};
           }),
      call("/api/topics/sizes", read_cluster_connection, topic_sizes, as_json),
      call("/api/topics/describe", named("topic"), describe_topic, as_json),
      // Follows the topic from now on; answers at once from the samples kept so far.
      {"POST", "/api/topics/trend", Effect::Reads,
       [this](const json& body) -> Result<Answer> {
         auto request = named("topic")(body);
         if (!request) return request.error();
         return Answer(
             json_text(to_json(sampler_.view_topic(request->cluster, request->names[0]))));
       }},
      call("/api/topics/create", read_new_topic_request, create_topic, as_json, changes),
      call("/api/topics/delete", named("topic"), delete_topic, nothing, changes),
      call("/api/topics/empty", named("topic"), empty_topic, nothing, changes),
      call("/api/topics/add-partitions", read_add_partitions_request, add_partitions, nothing,
           changes),
      call("/api/topics/configs", named("topic"), topic_config_entries, as_json),
      call("/api/topics/alter-configs", read_alter_configs_request, alter_topic_configs, nothing,
           changes),

      call("/api/messages/query", read_message_query,
           with_consumer([](KafkaClient& admin, KafkaClient& consumer,
                            const MessageQuery& query) -> Result<QueryAnswer> {
             auto decoder = decoder_for(query.cluster, query.topic);
             if (!decoder) return decoder.error();
             QueryOptions options;
             if (query.preview) options.copy.max_bytes = kPreviewBytes;
             options.copy.decoder = decoder->get();
             auto records = query_messages(admin, consumer, query, options);
             if (!records) return records.error();
             return QueryAnswer{std::move(*records), query.base64_only
                                                         ? InvalidUtf8::Base64Only
                                                         : InvalidUtf8::TextAndBase64};
           }),
           // Too large to build as a JSON value first: written straight as text.
           [](QueryAnswer&& answer) {
             return messages_answer_text(std::move(answer.records), answer.invalid_utf8);
           }),
      // The same members as a deletion: cluster, topic, partition, offset.
      call("/api/messages/record", read_delete_request,
           with_consumer([](KafkaClient& admin, KafkaClient& consumer,
                            const DeleteRecordsRequest& at) -> Result<MessageRecord> {
             auto decoder = decoder_for(at.cluster, at.topic);
             if (!decoder) return decoder.error();
             return fetch_record(admin, consumer, at.topic, at.partition, at.offset,
                                 decoder->get());
           }),
           [](const MessageRecord& record) {
             std::string text;
             text.reserve(256 + (record.value ? 2 * record.value->size() : 0));
             append_record_json(text, record);
             return text;
           }),
      call(
          "/api/messages/produce", read_produce_request,
          [](KafkaClient& admin, const ProduceRequest& request) -> Result<ProducedRecord> {
            auto encoded = with_schema_bytes(request);
            if (!encoded) return encoded.error();
            return produce_message(admin, *encoded);
          },
          [](const ProducedRecord& at) {
            return json{{"partition", at.partition}, {"offset", at.offset}};
          },
          changes),
      call("/api/messages/delete", read_delete_request, delete_records, nothing, changes),
      stream("/api/messages/search", read_search_request,
             [this](const SearchRequest& request) { return scans_.search(request); }),
      stream("/api/messages/trace", read_trace_request,
             [this](const TraceRequest& request) { return scans_.trace(request); }),
      stream("/api/messages/tail", read_tail_request,
             [this](const TailRequest& request) { return scans_.tail(request); }),
      stream("/api/messages/export", read_export_job,
             [this](ExportJob job) { return scans_.export_search(std::move(job)); }),

      call(
          "/api/groups/list", read_cluster_connection,
          [this](KafkaClient& admin, const ClusterConnection& cluster) {
            // Without a consumer the list still answers, only without time lags.
            auto consumer = pool_.consumer(cluster);
            return list_groups_with_lag(admin, consumer ? &**consumer : nullptr);
          },
          [](const std::vector<GroupSummary>& groups) {
            json list = json::array();
            for (const auto& g : groups) list.push_back(to_json(g));
            return json{{"groups", list}};
          }),
      call(
          "/api/groups/describe", named("group"),
          [this](KafkaClient& admin, const auto& request) {
            auto group = describe_group(admin, request.names[0]);
            if (!group) return group;
            auto consumer = pool_.consumer(request.cluster);
            add_time_lag(*group, consumer ? &**consumer : nullptr,
                         consumer ? std::string() : consumer.error().message);
            return group;
          },
          as_json),
      // Follows the group from now on; answers at once from the samples kept so far.
      {"POST", "/api/groups/trend", Effect::Reads,
       [this](const json& body) -> Result<Answer> {
         auto request = named("group")(body);
         if (!request) return request.error();
         return Answer(json_text(to_json(sampler_.view(request->cluster, request->names[0]))));
       }},
      call(
          "/api/groups/reset-offsets", read_reset_request,
          [this](KafkaClient& admin, const ResetOffsetsRequest& request) {
            auto done = reset_offsets(admin, request);
            // A reset that moves offsets forward would look like consumption in the samples.
            if (done) sampler_.note_reset(request.cluster, request.group);
            return done;
          },
          nothing, changes),
      call("/api/groups/reset-preview", read_reset_request, preview_reset, as_json),
      call("/api/groups/delete", named("group"), delete_group, nothing, changes),
      call("/api/groups/delete-offsets", named("group", "topic"), delete_group_offsets, nothing,
           changes),
  };
}

void ApiServer::serve_endpoint(const Endpoint& endpoint) {
  auto handler = [this, endpoint](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    json body = json::object();
    if (endpoint.method == std::string("POST")) {
      auto parsed = parse_body(req.body);
      if (!parsed) return send_error(res, parsed.error());
      body = std::move(*parsed);
    }
    if (endpoint.effect == Effect::Changes && marked_read_only(body))
      return send_error(
          res, coded(forbidden("This connection is read-only, so Ravlin changes nothing on this "
                               "cluster. Turn off read-only in the connection's profile to make "
                               "changes."),
                     "read_only"));
    Result<Answer> answer = internal_error("no answer");
    try {
      answer = endpoint.handle(body);
    } catch (const std::exception& e) {
      answer = internal_error(std::string("Internal error: ") + e.what());
    }
    if (!answer) return send_error(res, answer.error());
    res.status = 200;
    if (auto* text = std::get_if<std::string>(&*answer)) {
      // Moved, not copied: an answer can be tens of MiB.
      res.body = std::move(*text);
      res.set_header("Content-Type", "application/json");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "application/x-ndjson",
        [work = std::get<StreamWork>(std::move(*answer))](size_t, httplib::DataSink& sink) {
          {
            LineStream out(sink);
            try {
              work(out);
            } catch (const std::exception& e) {
              out.send({{"type", "error"}, {"error", std::string("Internal error: ") + e.what()}});
            }
          }
          sink.done();
          return true;
        });
  };
  if (endpoint.method == std::string("GET"))
    server_.Get(endpoint.path, handler);
  else
    server_.Post(endpoint.path, handler);
}

void ApiServer::add_routes() {
  server_.Options(R"(/api/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    if (!is_allowed_origin(req.get_header_value("Origin"), page_port_))
      return send_error(res, {ErrorKind::Unauthorized, "This origin may not use the backend."}),
             void(res.status = 403);
    // The origin itself is added with every other answer's, after routing.
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
  });

  endpoints_ = endpoints();
  for (const auto& endpoint : endpoints_) serve_endpoint(endpoint);

  // Anything else: a known path with the wrong method, or no such endpoint.
  auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    auto known = std::find_if(endpoints_.begin(), endpoints_.end(),
                              [&](const Endpoint& e) { return e.path == req.path; });
    if (known != endpoints_.end()) {
      std::string method = known->method;
      send_json(res, 405, error_json("Use " + method + " for " + req.path + "."));
      res.set_header("Allow", method);
    } else {
      send_json(res, 404, error_json("There is no endpoint " + req.path + "."));
    }
  };
  server_.Get(".*", unknown);
  server_.Post(".*", unknown);
  server_.Put(".*", unknown);
  server_.Patch(".*", unknown);
  server_.Delete(".*", unknown);

  // Answers httplib makes itself (an oversized body, a malformed request) still carry an ErrorBody.
  server_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message =
            res.status == 413
                ? "The request body is larger than " +
                      std::to_string(kMaxRequestBytes / (1024 * 1024)) + " MiB."
                : "The request could not be handled (HTTP " + std::to_string(res.status) + ").";
        send_json(res, res.status, error_json(message));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_json(res, 500, error_json("Internal error while handling the request."));
      });
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    allow_origin(req, res, page_port_);
  });
}

Result<Done> ApiServer::bind(const std::string& address, int port) {
  errno = 0;
  if (!server_.bind_to_port(address.c_str(), port)) {
    int err = errno;
    return unavailable(
        "cannot listen on " + address + ":" + std::to_string(port) +
        (err ? std::string(": ") + platform::system_error_text(err) : std::string()));
  }
  // The packaged library listens with a backlog of 5, which drops connections under a burst of
  // requests; listening again on the bound socket raises it.
  if (::listen(listen_socket_, kListenBacklog) != 0)
    return unavailable("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                       std::strerror(errno));
  return Done{};
}

void ApiServer::serve() { server_.listen_after_bind(); }

void ApiServer::stop() { server_.stop(); }

}  // namespace ravlin
