#pragma once
// The embedded page over HTTP on 127.0.0.1 for a browser, with the same headers the window's
// page gets. Browser mode on every platform, and the window on Windows until it embeds a web
// view, show the page from here.
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include "assets.h"
#include "bridge.h"

namespace ravlin::shell {

class PageServer {
 public:
  explicit PageServer(const AssetTable& assets);
  // Stops serving.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Lets the page served here call the bridge's commands, which a browser cannot reach
  // otherwise: POST /shell/invoke with {"cmd": name, "args": {...}} and `token` as a bearer
  // credential answers {"ok": result} or {"error": text}, the texts being the bridge's own.
  // Nothing runs for a request without the token (401) or from another origin (403), and no
  // answer allows another origin to read it. REQUIRES: before start().
  void serve_commands(std::shared_ptr<Bridge> bridge, std::string token);

  // Binds 127.0.0.1:`port` and serves on a thread of its own. The error is a sentence for the
  // user naming the address.
  Result<Done> start(int port);
  void stop();

 private:
  bool from_own_page(const httplib::Request& request) const;

  httplib::Server server_;
  std::thread listener_;
  std::atomic<bool> listener_ended_{false};
  int port_ = 0;
};

// The sentence for a port the page server cannot bind: what happened and what to do.
std::string port_taken_message(int port);

// The address that opens the page on `port`. When backend_start's answer says the backend is
// ready, the fragment carries its address and token, and `shell_token` when given (a fragment
// never reaches a server).
std::string page_address(int port, const Answer& backend_status,
                         const std::string& shell_token = "");

}  // namespace ravlin::shell
