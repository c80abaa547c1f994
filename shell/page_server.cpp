#include "page_server.h"

#include <cctype>
#include <chrono>
#include <future>

#include "platform/platform.h"
#include "shell_error.h"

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

// Compares without stopping at the first difference, so that timing tells nothing of the token.
bool same_secret(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// A cap far above any command's arguments.
constexpr size_t kMaxCommandBytes = 1 << 20;

}  // namespace

PageServer::PageServer(const AssetTable& assets) {
  // The library's default lets a second listener share the port, which hid a port that was
  // taken: the other program went on answering and this one never heard a request.
  server_.set_socket_options(
      [](socket_t sock) { platform::claim_port_exclusively(static_cast<std::uintptr_t>(sock)); });
  server_.Get(R"(/.*)", [&assets](const httplib::Request& request, httplib::Response& response) {
    // The raw path as requested, so that percent-decoding happens once, in serve_asset.
    const std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    const std::string accept_encoding = request.get_header_value("Accept-Encoding");
    const std::string if_none_match = request.get_header_value("If-None-Match");
    AssetAnswer answer = serve_asset(assets, {path, accept_encoding, if_none_match});
    response.status = answer.status;
    if (answer.policy) response.set_header("Content-Security-Policy", *answer.policy);
    response.set_header("Cache-Control", answer.cache_control);
    if (answer.status == 404) return response.set_content(answer.error_text, answer.content_type);
    response.set_header("ETag", answer.etag);
    response.set_header("Vary", "Accept-Encoding");
    if (answer.status == 304) return;
    if (!answer.content_encoding.empty())
      response.set_header("Content-Encoding", answer.content_encoding);
    // A provider of known length: the HTTP library then sends the table's bytes as they are,
    // where it would compress a body handed over as text again, on every request.
    std::span<const unsigned char> file = answer.file;
    if (file.empty()) return response.set_content("", answer.content_type);
    response.set_content_provider(
        file.size(), answer.content_type,
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(reinterpret_cast<const char*>(file.data()) + offset, length);
        });
  });
}

PageServer::~PageServer() { stop(); }

bool PageServer::from_own_page(const httplib::Request& request) const {
  const std::string port = std::to_string(port_);
  const std::string host = request.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
  // Browsers send the origin with every POST; a request without one comes from no page at all.
  if (!request.has_header("Origin")) return true;
  const std::string origin = request.get_header_value("Origin");
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

void PageServer::serve_commands(std::shared_ptr<Bridge> bridge, std::string token) {
  server_.set_payload_max_length(kMaxCommandBytes);
  server_.Post("/shell/invoke", [this, bridge, token](const httplib::Request& request,
                                                      httplib::Response& response) {
    auto answer_with = [&](int status, const Json& body) {
      response.status = status;
      response.set_header("Cache-Control", "no-store");
      response.set_content(body.dump(), "application/json");
    };
    if (!from_own_page(request)) {
      return answer_with(403, error_body(coded(fail("Only the page served here may call the shell"),
                                               "shell_origin_refused")));
    }
    if (!same_secret(request.get_header_value("Authorization"), "Bearer " + token)) {
      return answer_with(
          401, error_body(coded(fail("Missing or wrong shell token"), "shell_token_refused")));
    }
    Json call = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      return answer_with(400, error_body(coded(fail("expected {\"cmd\": name, \"args\": {...}}"),
                                               "invalid_call")));
    }
    Json args = call.contains("args") ? call["args"] : Json::object();
    // The bridge answers once, possibly from another thread (backend_start waits for health).
    auto answered = std::make_shared<std::promise<Answer>>();
    bridge->call(call["cmd"].get<std::string>(), args,
                 [answered](Answer a) { answered->set_value(std::move(a)); });
    Answer answer = answered->get_future().get();
    if (!answer) return answer_with(200, error_body(answer.error()));
    answer_with(200, {{"ok", *answer}});
  });
}

Result<Done> PageServer::start(int port) {
  port_ = port;
  if (!server_.bind_to_port("127.0.0.1", port)) return fail(port_taken_message(port));
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    listener_ended_ = true;
  });
  return Done{};
}

void PageServer::stop() {
  if (!listener_.joinable()) return;
  // The library ignores a stop that comes before its loop has begun, which would leave the
  // join below waiting for ever: wait for the loop first (or for its end).
  while (!server_.is_running() && !listener_ended_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.stop();
  listener_.join();
}

std::string port_taken_message(int port) {
  const std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  return "cannot listen on 127.0.0.1:" + std::to_string(port) +
         ": another program is using that port, perhaps Ravlin itself. Close that program, or "
         "start Ravlin on a free port with --port=N, for example --port=" +
         other + ".";
}

std::string page_address(int port, const Answer& backend_status, const std::string& shell_token) {
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string fragment;
  if (backend_status && (*backend_status)["ready"].get<bool>()) {
    fragment = "backend=" + url_component((*backend_status)["base_url"].get<std::string>()) +
               "&token=" + (*backend_status)["token"].get<std::string>();
  }
  if (!shell_token.empty())
    fragment += (fragment.empty() ? "" : "&") + std::string("shell=") + shell_token;
  return fragment.empty() ? address : address + "#" + fragment;
}

}  // namespace ravlin::shell
