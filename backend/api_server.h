#pragma once
// The HTTP JSON API: routes, the token check, CORS, request size cap, and the one place where
// errors become answers. Every handler runs on one of the server's worker threads.
#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "in_flight_limit.h"
#include "kafka/client_pool.h"
#include "scan_routes.h"
#include "wire_json.h"

namespace ravlin {

// Bodies beyond this are refused before they are read.
inline constexpr size_t kMaxRequestBytes = 4 * 1024 * 1024;
// Calls to one cluster that may wait for it at once; as many more queue while it answers, and
// are refused (503) when it does not. Several clusters that do not answer still leave workers
// for the rest.
inline constexpr int kCallsPerCluster = 6;
inline constexpr size_t kWorkerThreads = 64;
inline constexpr int kListenBacklog = 1024;

class ApiServer {
 public:
  explicit ApiServer(std::string token);

  // Binds to address:port; the error names the address and the system's reason.
  Result<Done> bind(const std::string& address, int port);
  // Serves until stop() is called from another thread.
  void serve();
  void stop();

 private:
  using Operation = std::function<Result<Json>(const Json& body)>;
  // For answers too large to build as a JSON value first: the operation writes the JSON text.
  using TextOperation = std::function<Result<std::string>(const Json& body)>;
  // A change is refused for a read-only connection before the operation sees the request.
  enum class Effect { Reads, Changes };
  void add_routes();
  void add_admin_routes();
  void post(const std::string& path, Operation operation, Effect effect = Effect::Reads);
  // A POST whose answer streams JSON Lines while `start`'s work runs.
  void stream(const std::string& path, std::function<Result<StreamWork>(const Json& body)> start);
  void post_text(const std::string& path, TextOperation operation, Effect effect = Effect::Reads);
  bool authorized(const httplib::Request& req, httplib::Response& res) const;

  std::string token_;
  ClientPool pool_;
  InFlightLimit in_flight_;
  socket_t listen_socket_ = INVALID_SOCKET;
  ScanRoutes scans_{pool_};
  httplib::Server server_;
  std::vector<std::string> post_paths_;
};

}  // namespace ravlin
