// A shell-side process for the orphan test: starts the backend given as its first argument the
// way the window does (backend_start on a worker thread that then ends), prints the backend's
// pid, and waits to be killed.
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "commands.h"

using namespace ravlin::shell;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: supervisor_probe <backend> <config dir>\n");
    return 2;
  }
  fs::path config_dir = argv[2];
  auto supervisor = std::make_shared<Supervisor>([config_dir] {
    Places places;
    places.config_dir = config_dir;
    return places;
  });
  auto settings = std::make_shared<Settings>();
  CommandHandler handler(supervisor, settings);
  std::promise<Answer> answered;
  handler.handle("backend_start", Json{{"jarPath", argv[1]}},
                 [&](Answer answer) { answered.set_value(std::move(answer)); });
  Answer answer = answered.get_future().get();
  if (!answer || !(*answer)["ready"].get<bool>()) {
    std::fprintf(stderr, "start failed: %s\n",
                 answer ? answer->dump().c_str() : answer.error().message.c_str());
    return 1;
  }
  std::printf("%u\n", (*answer)["pid"].get<unsigned>());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
