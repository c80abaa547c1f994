#include "serve.h"

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <thread>

namespace ravlin::shell {

namespace {

std::string url_component(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace

int serve_in_browser_mode(const AssetTable& assets, std::shared_ptr<CommandHandler> commands, int port) {
  // SIGINT and SIGTERM are taken by one thread with sigwait, so they must be blocked everywhere,
  // including the threads started below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  server.Get(R"(/.*)", [&assets](const httplib::Request& request, httplib::Response& response) {
    // The raw path as requested, so that percent-decoding happens once, in serve_asset.
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    AssetAnswer answer = serve_asset(assets, path);
    response.status = answer.status;
    if (answer.policy) response.set_header("Content-Security-Policy", *answer.policy);
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::move(answer.body), answer.content_type);
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "ravlin: cannot listen on 127.0.0.1:%d (is another program using it?)\n", port);
    return 1;
  }
  std::thread listener([&server] { server.listen_after_bind(); });

  std::printf("Ravlin is starting its backend...\n");
  std::fflush(stdout);
  std::promise<Answer> started;
  commands->handle("backend_start", Json::object(), [&started](Answer a) { started.set_value(std::move(a)); });
  Answer status = started.get_future().get();
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (!status) {
    std::printf("The backend did not start: %s\n", status.error().c_str());
  } else if (!(*status)["ready"].get<bool>()) {
    std::printf("The backend is not ready: %s\n", (*status)["message"].get<std::string>().c_str());
  } else {
    address += "#backend=" + url_component((*status)["base_url"].get<std::string>()) +
               "&token=" + (*status)["token"].get<std::string>();
  }
  std::printf("Open Ravlin in a browser on this machine:\n\n  %s\n\nPress Ctrl+C to stop.\n", address.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.stop();
  listener.join();
  commands->supervisor().stop_backend();
  return 0;
}

}  // namespace ravlin::shell
