#pragma once
// The HTTP JSON API: routes, the token check, CORS, request size cap, and the one place where
// errors become answers. Every handler runs on one of the server's worker threads.
#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "access.h"
#include "in_flight_limit.h"
#include "kafka/client_pool.h"
#include "kafka/group_sampler.h"
#include "scan_routes.h"
#include "wire/wire_json.h"

namespace ravlin {

// Bodies beyond this are refused before they are read.
inline constexpr size_t kMaxRequestBytes = 4 * 1024 * 1024;
// Calls to one cluster that may wait for it at once; as many more queue while it answers, and
// are refused (503) when it does not. Several clusters that do not answer still leave workers
// for the rest.
inline constexpr int kCallsPerCluster = 6;
inline constexpr size_t kWorkerThreads = 64;
// How long an answer waits for a connected client that has stopped reading it.
inline constexpr time_t kStalledReaderSeconds = 15 * 60;
inline constexpr int kListenBacklog = 1024;

class ApiServer {
 public:
  // `page_port`: the port the shell serves the page on for a browser, whose origin may read
  // the answers besides the default ones.
  // `trend_interval`: how often followed consumer groups are sampled.
  explicit ApiServer(std::string token, int page_port = kDefaultPagePort,
                     Millis trend_interval = Millis(5000));

  // Binds to address:port; the error names the address and the system's reason.
  Result<Done> bind(const std::string& address, int port);
  // Serves until stop() is called from another thread.
  void serve();
  void stop();

 private:
  // What an endpoint answers: JSON text written at once, or JSON Lines written while work runs.
  using Answer = std::variant<std::string, StreamWork>;
  // A change is refused for a read-only connection before the operation sees the request.
  enum class Effect { Reads, Changes };
  // One endpoint of the API. `handle` reads the request from the parsed body, runs its
  // operation and writes the answer; the server around it checks the token, parses the body,
  // refuses changes on read-only connections and turns errors into answers.
  struct Endpoint {
    const char* method;  // "GET" (no body) or "POST"
    std::string path;
    Effect effect = Effect::Reads;
    std::function<Result<Answer>(const Json& body)> handle;
  };

  std::vector<Endpoint> endpoints();
  template <class Read, class Operate, class Write>
  Endpoint call(const char* path, Read read, Operate operate, Write write,
                Effect effect = Effect::Reads);
  template <class Read, class Start>
  Endpoint stream(const char* path, Read read, Start start);
  template <class Operate>
  auto with_consumer(Operate operate);
  void serve_endpoint(const Endpoint& endpoint);
  void add_routes();
  bool authorized(const httplib::Request& req, httplib::Response& res) const;

  std::string token_;
  int page_port_;
  ClientPool pool_;
  InFlightLimit in_flight_;
  socket_t listen_socket_ = INVALID_SOCKET;
  ScanRoutes scans_{pool_};
  GroupSampler sampler_;
  httplib::Server server_;
  std::vector<Endpoint> endpoints_;
};

}  // namespace ravlin
