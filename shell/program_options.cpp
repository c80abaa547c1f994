/*
 * Turns the command line into a ProgramOptions value. Arguments are handled from left to right,
 * and the first unknown one or bad port ends the parse with an error instead of options. Help and
 * version requests are only recorded, so the caller has to act on them.
 */
#include "program_options.h"

#include <charconv>

namespace ravlin::shell {

const char* const kProgramUsage =
    "usage: ravlin [--serve [--port=N]] [--automation] [--devtools]\n"
    "  --serve       serve the page on http://127.0.0.1:1420 for a browser instead of opening a "
    "window\n"
    "                (taken automatically when no display is available)\n"
    "  --port=N      the port the page is served on for a browser (default 1420)\n"
    "  --automation  let WebKit's WebDriver drive the window\n"
    "  --devtools    allow the web inspector in the window (it can read the page's secrets)\n";

// The list must not contain the program's own name, which would fail as an unknown argument. When
// an option is repeated, the last value wins.
Result<ProgramOptions> parse_program_options(const std::vector<std::string>& args) {
  ProgramOptions options;
  for (const std::string& arg : args) {
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--devtools") {
      options.devtools = true;
    } else if (arg.starts_with("--port=")) {
      // The prefix has 7 characters, so "--port=8080" leaves "8080".
      std::string text = arg.substr(7);
      int port = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      // The whole text must be the number: "12abc" is not port 12.
      if (error != std::errc() || end != text.data() + text.size() || text.empty() || port <= 0 ||
          port > 65535)
        return fail("invalid port " + text + " (a whole number from 1 to 65535)");
      options.port = port;
    } else if (arg.starts_with("--stop-programs-in=") && arg.size() > 19) {
      // The prefix has 19 characters; with nothing after it, the argument is rejected as unknown.
      options.stop_programs_in = arg.substr(19);
    } else if (arg == "--version") {
      options.show_version = true;
    } else if (arg == "--help" || arg == "-h") {
      options.show_help = true;
    } else {
      return fail("unknown argument " + arg);
    }
  }
  return options;
}

}  // namespace ravlin::shell
