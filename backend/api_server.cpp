#include "api_server.h"

#include <cerrno>
#include <cstring>

#include "access.h"
#include "admin_json.h"
#include "kafka/cluster_ops.h"
#include "kafka/group_admin.h"
#include "kafka/group_ops.h"
#include "kafka/message_ops.h"
#include "kafka/topic_admin.h"
#include "kafka/topic_ops.h"
#include "memory_return.h"
#include "message_json.h"
#include "platform/platform.h"
#include "ravlin_version.h"
#include "wire_json.h"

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
  send_json(res, status_of(error.kind), error_json(error.message));
}

void allow_origin(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (!is_allowed_origin(origin)) return;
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
    return busy("Still waiting for " + std::to_string(limit.per_key()) +
                " earlier calls to the cluster at " + connection.bootstrap_servers +
                "; try again once they have answered. Is the cluster slow or unreachable?");
  auto client = pool.admin(connection);
  if (!client) return client.error();
  auto result = operation(**client);
  if ((*client)->broken()) pool.discard(connection, *client);
  return result;
}

json empty_answer() { return json::object(); }

// The connection of a request, where it travels: a `cluster` member, or the whole body.
bool marked_read_only(const json& body) {
  if (!body.is_object()) return false;
  auto cluster = body.find("cluster");
  const json& connection = cluster != body.end() && cluster->is_object() ? *cluster : body;
  auto flag = connection.find("readOnly");
  return flag != connection.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

ApiServer::ApiServer(std::string token) : token_(std::move(token)), in_flight_(kCallsPerCluster) {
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
  server_.set_write_timeout(30, 0);
  // Called once an answer is written, when the memory it took is free again.
  server_.set_logger([](const httplib::Request&, const httplib::Response& res) {
    return_memory_after(res.body.size());
  });
  add_routes();
}

bool ApiServer::authorized(const httplib::Request& req, httplib::Response& res) const {
  if (bearer_matches(req.get_header_value("Authorization"), token_)) return true;
  send_error(res, {ErrorKind::Unauthorized, "Missing or wrong access token."});
  return false;
}

void ApiServer::post(const std::string& path, Operation operation, Effect effect) {
  post_text(
      path,
      [operation](const json& body) -> Result<std::string> {
        auto answer = operation(body);
        if (!answer) return answer.error();
        return answer->dump(-1, ' ', false, json::error_handler_t::replace);
      },
      effect);
}

void ApiServer::post_text(const std::string& path, TextOperation operation, Effect effect) {
  post_paths_.push_back(path);
  server_.Post(path, [this, operation, effect](const httplib::Request& req,
                                               httplib::Response& res) {
    if (!authorized(req, res)) return;
    auto body = parse_body(req.body);
    if (!body) return send_error(res, body.error());
    if (effect == Effect::Changes && marked_read_only(*body))
      return send_error(
          res, {ErrorKind::Forbidden,
                "This connection is read-only, so Ravlin changes nothing on this cluster. Turn off "
                "read-only in the connection's profile to make changes."});
    Result<std::string> answer = internal_error("no answer");
    try {
      answer = operation(*body);
    } catch (const std::exception& e) {
      answer = internal_error(std::string("Internal error: ") + e.what());
    }
    if (!answer) return send_error(res, answer.error());
    res.status = 200;
    // Moved, not copied: an answer can be tens of MiB.
    res.body = std::move(*answer);
    res.set_header("Content-Type", "application/json");
  });
}

void ApiServer::stream(const std::string& path,
                       std::function<Result<StreamWork>(const Json& body)> start) {
  post_paths_.push_back(path);
  server_.Post(path, [this, start](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    auto body = parse_body(req.body);
    if (!body) return send_error(res, body.error());
    Result<StreamWork> work = internal_error("no answer");
    try {
      work = start(*body);
    } catch (const std::exception& e) {
      work = internal_error(std::string("Internal error: ") + e.what());
    }
    if (!work) return send_error(res, work.error());
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "application/x-ndjson", [work = std::move(*work)](size_t, httplib::DataSink& sink) {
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
  });
}

void ApiServer::add_routes() {
  server_.Options(R"(/api/.*)", [](const httplib::Request& req, httplib::Response& res) {
    if (!is_allowed_origin(req.get_header_value("Origin")))
      return send_error(res, {ErrorKind::Unauthorized, "This origin may not use the backend."}),
             void(res.status = 403);
    // The origin itself is added with every other answer's, after routing.
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
  });

  server_.Get("/api/health", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    send_json(res, 200, {{"status", "UP"}, {"version", kVersion}});
  });

  post("/api/cluster/test", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_connection(body);
    if (!connection) return connection.error();
    auto check =
        with_admin(pool_, in_flight_, *connection, [](KafkaClient& c) { return check_cluster(c); });
    // A cluster that cannot be reached is the test's answer, not a failed request.
    if (!check) return json{{"ok", false}, {"error", check.error().message}};
    return to_json(*check);
  });

  post("/api/cluster/overview", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_connection(body);
    if (!connection) return connection.error();
    auto overview = with_admin(pool_, in_flight_, *connection,
                               [](KafkaClient& c) { return cluster_overview(c); });
    if (!overview) return overview.error();
    return to_json(*overview);
  });

  post("/api/cluster/metrics", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_connection(body);
    if (!connection) return connection.error();
    auto metrics = with_admin(pool_, in_flight_, *connection,
                              [](KafkaClient& c) { return cluster_metrics(c); });
    if (!metrics) return metrics.error();
    return to_json(*metrics);
  });

  post("/api/topics/list", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_connection(body);
    if (!connection) return connection.error();
    auto topics =
        with_admin(pool_, in_flight_, *connection, [](KafkaClient& c) { return list_topics(c); });
    if (!topics) return topics.error();
    return json{{"topics", *topics}};
  });

  post("/api/topics/describe", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_member(body);
    if (!connection) return connection.error();
    auto topic = read_name(body, "topic");
    if (!topic) return topic.error();
    auto description = with_admin(pool_, in_flight_, *connection,
                                  [&](KafkaClient& c) { return describe_topic(c, *topic); });
    if (!description) return description.error();
    return to_json(*description);
  });

  post_text("/api/messages/query", [this](const json& body) -> Result<std::string> {
    auto query = read_message_query(body);
    if (!query) return query.error();
    QueryOptions options;
    if (query->preview) options.value_bound.max_bytes = kPreviewBytes;
    auto records = with_admin(pool_, in_flight_, query->cluster,
                              [&](KafkaClient& admin) -> Result<std::vector<MessageRecord>> {
                                auto consumer = pool_.consumer(query->cluster);
                                if (!consumer) return consumer.error();
                                return query_messages(admin, **consumer, *query, options);
                              });
    if (!records) return records.error();
    return messages_answer_text(std::move(*records));
  });

  post_text("/api/messages/record", [this](const json& body) -> Result<std::string> {
    auto address =
        read_delete_request(body);  // the same members: cluster, topic, partition, offset
    if (!address) return address.error();
    auto record = with_admin(pool_, in_flight_, address->cluster,
                             [&](KafkaClient& admin) -> Result<MessageRecord> {
                               auto consumer = pool_.consumer(address->cluster);
                               if (!consumer) return consumer.error();
                               return fetch_record(admin, **consumer, address->topic,
                                                   address->partition, address->offset);
                             });
    if (!record) return record.error();
    std::string text;
    text.reserve(256 + (record->value ? 2 * record->value->size() : 0));
    append_record_json(text, *record);
    return text;
  });

  post(
      "/api/messages/produce",
      [this](const json& body) -> Result<json> {
        auto request = read_produce_request(body);
        if (!request) return request.error();
        auto done = with_admin(pool_, in_flight_, request->cluster,
                               [&](KafkaClient& c) { return produce_message(c, *request); });
        if (!done) return done.error();
        return empty_answer();
      },
      Effect::Changes);

  post(
      "/api/messages/delete",
      [this](const json& body) -> Result<json> {
        auto request = read_delete_request(body);
        if (!request) return request.error();
        auto done = with_admin(pool_, in_flight_, request->cluster,
                               [&](KafkaClient& c) { return delete_records(c, *request); });
        if (!done) return done.error();
        return empty_answer();
      },
      Effect::Changes);

  stream("/api/messages/search", [this](const json& body) { return scans_.search(body); });
  stream("/api/messages/tail", [this](const json& body) { return scans_.tail(body); });
  stream("/api/messages/export", [this](const json& body) { return scans_.export_search(body); });

  post("/api/groups/list", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_connection(body);
    if (!connection) return connection.error();
    auto groups = with_admin(pool_, in_flight_, *connection,
                             [](KafkaClient& c) { return list_groups_with_lag(c); });
    if (!groups) return groups.error();
    json list = json::array();
    for (const auto& g : *groups) list.push_back(to_json(g));
    return json{{"groups", list}};
  });

  post("/api/groups/describe", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_member(body);
    if (!connection) return connection.error();
    auto group = read_name(body, "group");
    if (!group) return group.error();
    auto description = with_admin(pool_, in_flight_, *connection,
                                  [&](KafkaClient& c) { return describe_group(c, *group); });
    if (!description) return description.error();
    return to_json(*description);
  });

  post(
      "/api/groups/reset-offsets",
      [this](const json& body) -> Result<json> {
        auto request = read_reset_request(body);
        if (!request) return request.error();
        auto done = with_admin(pool_, in_flight_, request->cluster,
                               [&](KafkaClient& c) { return reset_offsets(c, *request); });
        if (!done) return done.error();
        return empty_answer();
      },
      Effect::Changes);

  add_admin_routes();

  // Anything else: a known path with the wrong method, or no such endpoint.
  auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    bool known = req.path == "/api/health" ||
                 std::find(post_paths_.begin(), post_paths_.end(), req.path) != post_paths_.end();
    if (known) {
      const char* method = req.path == "/api/health" ? "GET" : "POST";
      send_json(res, 405, error_json("Use " + std::string(method) + " for " + req.path + "."));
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
  server_.set_post_routing_handler(
      [](const httplib::Request& req, httplib::Response& res) { allow_origin(req, res); });
}

// Topic and consumer-group administration.
void ApiServer::add_admin_routes() {
  // For bodies of a `cluster` and one named thing: runs `operation(client, name)` and answers
  // nothing but success.
  auto named_change = [this](const char* member, auto operation) {
    return [this, member, operation](const json& body) -> Result<json> {
      auto connection = read_cluster_member(body);
      if (!connection) return connection.error();
      auto name = read_name(body, member);
      if (!name) return name.error();
      auto done = with_admin(pool_, in_flight_, *connection,
                             [&](KafkaClient& c) { return operation(c, *name); });
      if (!done) return done.error();
      return empty_answer();
    };
  };

  post(
      "/api/topics/create",
      [this](const json& body) -> Result<json> {
        auto request = read_new_topic_request(body);
        if (!request) return request.error();
        auto created = with_admin(pool_, in_flight_, request->cluster,
                                  [&](KafkaClient& c) { return create_topic(c, *request); });
        if (!created) return created.error();
        return to_json(*created);
      },
      Effect::Changes);

  post("/api/topics/delete", named_change("topic", delete_topic), Effect::Changes);

  post("/api/topics/empty", named_change("topic", empty_topic), Effect::Changes);

  post(
      "/api/topics/add-partitions",
      [this](const json& body) -> Result<json> {
        auto request = read_add_partitions_request(body);
        if (!request) return request.error();
        auto done = with_admin(pool_, in_flight_, request->cluster,
                               [&](KafkaClient& c) { return add_partitions(c, *request); });
        if (!done) return done.error();
        return empty_answer();
      },
      Effect::Changes);

  post("/api/topics/configs", [this](const json& body) -> Result<json> {
    auto connection = read_cluster_member(body);
    if (!connection) return connection.error();
    auto topic = read_name(body, "topic");
    if (!topic) return topic.error();
    auto entries = with_admin(pool_, in_flight_, *connection,
                              [&](KafkaClient& c) { return topic_config_entries(c, *topic); });
    if (!entries) return entries.error();
    return to_json(*entries);
  });

  post(
      "/api/topics/alter-configs",
      [this](const json& body) -> Result<json> {
        auto request = read_alter_configs_request(body);
        if (!request) return request.error();
        auto done = with_admin(pool_, in_flight_, request->cluster,
                               [&](KafkaClient& c) { return alter_topic_configs(c, *request); });
        if (!done) return done.error();
        return empty_answer();
      },
      Effect::Changes);

  post("/api/groups/reset-preview", [this](const json& body) -> Result<json> {
    auto request = read_reset_request(body);
    if (!request) return request.error();
    auto rows = with_admin(pool_, in_flight_, request->cluster,
                           [&](KafkaClient& c) { return preview_reset(c, *request); });
    if (!rows) return rows.error();
    return to_json(*rows);
  });

  post("/api/groups/delete", named_change("group", delete_group), Effect::Changes);

  post(
      "/api/groups/delete-offsets",
      [this](const json& body) -> Result<json> {
        auto connection = read_cluster_member(body);
        if (!connection) return connection.error();
        auto group = read_name(body, "group");
        if (!group) return group.error();
        auto topic = read_name(body, "topic");
        if (!topic) return topic.error();
        auto done = with_admin(pool_, in_flight_, *connection, [&](KafkaClient& c) {
          return delete_group_offsets(c, *group, *topic);
        });
        if (!done) return done.error();
        return empty_answer();
      },
      Effect::Changes);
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
