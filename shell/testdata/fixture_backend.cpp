// Stand-ins for the backend, built once per mode:
//   FIXTURE_MODE_exit3         exits with code 3 at once
//   FIXTURE_MODE_unauthorized  listens, but /api/health answers 401 forever
//   FIXTURE_MODE_healthy       answers /api/health with 200 for the right bearer token only
// They take the backend's launch arguments and write a line to each output stream.
#include <httplib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  int port = 0;
  std::string token;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--server.port=")) port = std::stoi(arg.substr(14));
    if (arg.starts_with("--app.auth.token=")) token = arg.substr(17);
  }
  std::printf("fixture stdout: port %d\n", port);
  std::fprintf(stderr, "fixture stderr\n");
  std::fflush(stdout);
#if defined(FIXTURE_MODE_exit3)
  return 3;
#else
  httplib::Server server;
  server.Get("/api/health", [&](const httplib::Request& req, httplib::Response& res) {
#if defined(FIXTURE_MODE_healthy)
    bool authorised = req.get_header_value("Authorization") == "Bearer " + token;
#else
    (void)req;
    bool authorised = false;
#endif
    res.status = authorised ? 200 : 401;
    res.set_content(authorised ? R"({"status":"UP"})" : R"({"error":"unauthorized"})",
                    "application/json");
  });
  return server.listen("127.0.0.1", port) ? 0 : 1;
#endif
}
