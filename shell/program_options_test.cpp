/*
 * Runs parse_program_options over a table of argument lists and checks either the resulting port
 * and devtools flag or the start of the error text. The refused ports include 0, 65536 and text
 * that is not all digits, such as 12abc and +80.
 */
#include "program_options.h"

#include <gtest/gtest.h>

namespace ravlin::shell {
namespace {

TEST(ProgramOptions, ReadsEachSwitchAndRefusesWhatItCannotUseWhole) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    // A row that leaves this out expects the default port, so rows without --port check the
    // default too.
    int port = kServePort;
    bool devtools = false;
  } cases[] = {
      {{}, ""},
      {{"--serve", "--port=8080"}, "", 8080},
      {{"--devtools"}, "", kServePort, true},
      {{"--port=12abc"}, "invalid port 12abc"},
      {{"--port="}, "invalid port "},
      {{"--port=0"}, "invalid port 0"},
      {{"--port=65536"}, "invalid port 65536"},
      {{"--port=-1"}, "invalid port -1"},
      {{"--port=+80"}, "invalid port +80"},
      {{"--port=99999999999"}, "invalid port 99999999999"},
      {{"--verbose"}, "unknown argument --verbose"},
      {{"--stop-programs-in="}, "unknown argument --stop-programs-in="},
  };
  for (const auto& c : cases) {
    auto options = parse_program_options(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    if (!c.error.empty()) {
      ASSERT_FALSE(options);
      // rfind with position 0 matches only at the start, so the message may go on after the
      // expected text.
      EXPECT_EQ(options.error().message.rfind(c.error, 0), 0u) << options.error().message;
      continue;
    }
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->port, c.port);
    EXPECT_EQ(options->devtools, c.devtools) << "the inspector is on only when asked for";
  }
}

}  // namespace
}  // namespace ravlin::shell
