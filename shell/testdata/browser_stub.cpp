// Plays the system's browser in the window test: writes each argument it was started with on a
// line of its own (its output goes to the shell's browser.log), then ends after a second, as a
// user closing the window would.
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("browser stub: %s\n", argv[i]);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}
