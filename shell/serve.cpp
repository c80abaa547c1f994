/*
 * Runs browser mode from start to stop: it makes a token, serves the page and its commands, starts
 * the backend, prints the address and waits for the stop request. A backend that fails to start is
 * only reported, and the page is served all the same.
 */
#include "serve.h"

#include <cstdio>
#include <future>

#include "page_server.h"
#include "platform/platform.h"

namespace ravlin::shell {

int serve_in_browser_mode(const AssetTable& assets, std::shared_ptr<CommandHandler> commands,
                          int port) {
  // Before any thread starts, so that every thread leaves the stop request to the waiting one.
  platform::prepare_stop_request();
  auto token = new_token();
  if (!token) {
    std::fprintf(stderr, "ravlin: %s\n", token.error().message.c_str());
    return 1;
  }
  // The bridge gets a bare pointer to this store, so it is declared before the server and
  // destroyed after it.
  auto secrets = browser_mode_secret_store();
  PageServer server(assets);
  server.serve_commands(std::make_shared<Bridge>(commands, nullptr, secrets.get()), *token);
  if (auto started = server.start(port); !started) {
    std::fprintf(stderr, "ravlin: %s\n", started.error().message.c_str());
    return 1;
  }

  commands->supervisor().serve_page_on(port);
  std::printf("Ravlin is starting its backend...\n");
  std::fflush(stdout);
  // The callback refers to this local promise; get() blocks until it has been fulfilled.
  std::promise<Answer> started;
  commands->handle("backend_start", Json::object(),
                   [&started](Answer a) { started.set_value(std::move(a)); });
  Answer status = started.get_future().get();
  if (!status) {
    std::printf("The backend did not start: %s\n", status.error().message.c_str());
  } else if (!(*status)["ready"].get<bool>()) {
    std::printf("The backend is not ready: %s\n", (*status)["message"].get<std::string>().c_str());
  }
  std::printf("Open Ravlin in a browser on this machine:\n\n  %s\n\nPress Ctrl+C to stop.\n",
              page_address(port, status, *token).c_str());
  // Without the flush, a piped stdout could hold the address back during the wait.
  std::fflush(stdout);

  platform::wait_for_stop_request();
  server.stop();
  commands->supervisor().stop_backend();
  return 0;
}

}  // namespace ravlin::shell
