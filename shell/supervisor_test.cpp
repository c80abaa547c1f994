/*
 * Drives a Supervisor against real child processes: small fixture programs, a Java stub and the
 * built backend. A Harness gives a test its own configuration and program folders; the test then
 * calls start and checks the returned status against a later status(), the process's existence and
 * the text of backend.log. Since start blocks until the health wait ends, the tests that need
 * something to happen meanwhile run it through std::async.
 */
#include "supervisor.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <regex>

#include "platform/platform.h"
#include "test_support.h"

namespace ravlin::shell {
namespace {

using testing::eventually;
using testing::kill_process;
using testing::process_alive;
using testing::read_file;
using testing::TempDir;

// A supervisor whose configuration folder is private and whose program folder holds a copy of
// the given backend (when any) at backend/ravlin-backend, as a build lays it out.
struct Harness {
  TempDir root;
  // Declared after root, so it is destroyed first: its destructor ends the backend before the
  // folder holding that program and its log is removed.
  std::shared_ptr<Supervisor> supervisor;

  // Without a backend the program folder stays absent, and a test names its own package in
  // StartOptions. The empty default for path_env keeps the machine's PATH out of the search for
  // Java.
  explicit Harness(std::optional<std::string> backend = std::nullopt, std::string path_env = "") {
    if (backend) {
      fs::create_directories(root / "prog/backend");
      fs::copy_file(*backend, native_backend());
    }
    fs::path base = root.path();
    // The source captures copies, not the harness, and builds a new Places on each call, as the
    // supervisor asks for one at every start and idle status.
    supervisor = std::make_shared<Supervisor>([base, path_env] {
      Places places;
      places.config_dir = base / "config";
      places.program_dir = base / "prog";
      places.path_env = path_env;
      return places;
    });
  }
  fs::path log() const { return root / "config/backend.log"; }
  fs::path native_backend() const { return root / "prog/backend" / platform::kNativeBackendName; }
};

// Needs a status with a port. A request that gets no answer gives -1, which no HTTP status can
// equal, so a dead backend cannot pass for a refusing one.
int health_status(const BackendStatus& s, const std::string& token) {
  httplib::Client client("127.0.0.1", *s.port);
  client.set_connection_timeout(2, 0);
  auto answer = client.Get("/api/health", {{"Authorization", "Bearer " + token}});
  return answer ? answer->status : -1;
}

void expect_connected(const BackendStatus& s) {
  EXPECT_EQ(s.message, "connected");
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.ready);
  // Guards the dereferences below. A failed ASSERT leaves this helper alone; the calling test goes
  // on.
  ASSERT_TRUE(s.pid && s.port && s.base_url && s.token);
  EXPECT_EQ(*s.base_url, "http://127.0.0.1:" + std::to_string(*s.port));
  EXPECT_TRUE(std::regex_match(*s.token, std::regex("[0-9a-f]{64}"))) << *s.token;
  EXPECT_TRUE(s.jar_exists);
  EXPECT_TRUE(process_alive(*s.pid));
}

TEST(BackendStatusJson, HasEveryMemberInOrderWithNulls) {
  BackendStatus s;
  s.message = "backend not running";
  // Compared as text, so the order of the members and the explicit nulls are part of what is
  // checked.
  EXPECT_EQ(
      to_json(s).dump(),
      R"({"running":false,"ready":false,"pid":null,"port":null,"base_url":null,"jar_path":null,)"
      R"("jar_exists":false,"java_path":null,"token":null,"message":"backend not running"})");
}

TEST(Supervisor, IdleStatusReportsDiscovery) {
  Harness h(FIXTURE_HEALTHY);
  BackendStatus s = h.supervisor->status();
  EXPECT_EQ(s.message, "backend not running");
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.ready);
  // True as soon as one of the four holds a value, so this expects all of them to be absent.
  EXPECT_FALSE(s.pid || s.port || s.base_url || s.token);
  EXPECT_EQ(s.jar_path, platform::path_text(h.native_backend()));
  EXPECT_TRUE(s.jar_exists);
  EXPECT_EQ(s.java_path, std::nullopt) << "a native backend needs no Java";

  // Stopping with nothing recorded is allowed and runs the same discovery, so only the message
  // differs from the status above.
  BackendStatus stopped = h.supervisor->stop();
  EXPECT_EQ(stopped.message, "backend stopped");
  EXPECT_EQ(stopped.jar_path, s.jar_path);
}

TEST(Supervisor, StartsRestartsAndStopsARealProcess) {
  Harness h(FIXTURE_HEALTHY);
  auto first = h.supervisor->start({});
  ASSERT_TRUE(first) << first.error().message;
  expect_connected(*first);
  EXPECT_EQ(health_status(*first, *first->token), 200);
  EXPECT_EQ(h.supervisor->status().message, "connected");

  auto second = h.supervisor->start({});
  ASSERT_TRUE(second) << second.error().message;
  expect_connected(*second);
  // start terminates the recorded backend before it launches the next, so by the time the second
  // answer arrives the first process has ended.
  EXPECT_FALSE(process_alive(*first->pid))
      << "the old backend must be gone before the new one starts";
  EXPECT_NE(*second->pid, *first->pid);
  EXPECT_NE(*second->token, *first->token);
  EXPECT_NE(*second->port, *first->port);
  // The answer of a start and the later status are built separately, one from the launch and one
  // from the record. For a healthy backend they must agree in every member.
  EXPECT_EQ(to_json(h.supervisor->status()), to_json(*second));

  BackendStatus stopped = h.supervisor->stop();
  EXPECT_EQ(stopped.message, "backend stopped");
  EXPECT_FALSE(process_alive(*second->pid));
  EXPECT_EQ(h.supervisor->status().message, "backend not running");

  // Both runs were appended to one log, with both output streams, and no token in it.
  std::string log = read_file(h.log());
  // A run's header brings two line breaks, one before it and one after, so two runs give four. The
  // backends' own lines must supply the rest.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') >= 6, true) << log;
  EXPECT_NE(log.find("fixture stdout: port " + std::to_string(*first->port)), std::string::npos)
      << log;
  EXPECT_NE(log.find("fixture stdout: port " + std::to_string(*second->port)), std::string::npos)
      << log;
  EXPECT_NE(log.find("fixture stderr"), std::string::npos) << log;
  // The token travels on the backend's command line, so this also fails if the header ever starts
  // to print the arguments.
  EXPECT_EQ(log.find(*first->token), std::string::npos);
  EXPECT_EQ(log.find(*second->token), std::string::npos);
}

TEST(Supervisor, LogIsAppendedNeverTruncated) {
  // This fixture exits by itself, which ends the health wait early. The start still succeeds, as
  // an early exit is reported in the status.
  Harness h(FIXTURE_EXIT3);
  testing::write_file(h.log(), "earlier run\n");
  ASSERT_TRUE(h.supervisor->start({}));
  std::string log = read_file(h.log());
  EXPECT_TRUE(log.starts_with("earlier run\n")) << log;
  EXPECT_NE(log.find("fixture stderr"), std::string::npos) << log;
}

TEST(Supervisor, AFullLogIsRotatedKeepingOneOlderFile) {
  Harness h(FIXTURE_EXIT3);
  // Exactly the limit, 10,485,760 bytes: rotation is skipped only below it, so this is the
  // smallest log that rotates.
  const std::string full(kLogRotateBytes, 'x');
  fs::path older = h.log();
  older += ".1";
  // An older file already in place shows that the rename replaces it instead of failing or keeping
  // a second one.
  testing::write_file(older, "oldest run\n");
  testing::write_file(h.log(), full);
  ASSERT_TRUE(h.supervisor->start({}));
  // Compared without printing: a failure would otherwise show ten million characters.
  EXPECT_TRUE(read_file(older) == full)
      << "the full log becomes the older file, replacing the one before";
  std::string log = read_file(h.log());
  // Only the new run's header and the fixture's few lines may be here; a log that was copied
  // instead of renamed would still be full.
  EXPECT_LT(log.size(), 4096u);
  EXPECT_NE(log.find("fixture stderr"), std::string::npos) << log;

  ASSERT_TRUE(h.supervisor->start({}));  // below the limit: appended, not rotated
  EXPECT_TRUE(read_file(older) == full);
  EXPECT_GT(read_file(h.log()).size(), log.size());
}

TEST(Supervisor, GivenPortIsUsedAsIs) {
  auto free_port = platform::probe_free_port();
  ASSERT_TRUE(free_port);
  Harness h(FIXTURE_HEALTHY);
  // start probes a port of its own in any case, but the given one takes precedence over it.
  auto s = h.supervisor->start({.port = *free_port});
  ASSERT_TRUE(s) << s.error().message;
  expect_connected(*s);
  EXPECT_EQ(*s->base_url, "http://127.0.0.1:" + std::to_string(*free_port));
}

// Two starts in flight at once both launch a backend; the later start wins and the other
// ends its own, so exactly one backend is left.
TEST(Supervisor, OverlappingStartsLeaveOneBackend) {
  // Each start raises the stop count and remembers it. If one remembers 1 and the other 2, the
  // first finds 2 when it comes to record itself and terminates its own backend. Had it recorded
  // itself before the second began, the second's stop would have ended it instead.
  Harness h(FIXTURE_HEALTHY);
  auto first = std::async(std::launch::async, [&] { return h.supervisor->start({}); });
  auto second = std::async(std::launch::async, [&] { return h.supervisor->start({}); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  // An overtaken start loses its port, address and token but keeps the pid, which is what lets the
  // test look for the process that lost.
  ASSERT_TRUE(a->pid && b->pid);
  // Read after both starts have returned, when the slot no longer changes.
  BackendStatus recorded = h.supervisor->status();
  ASSERT_EQ(recorded.message, "connected");
  ASSERT_TRUE(recorded.pid == a->pid || recorded.pid == b->pid);
  unsigned other = recorded.pid == a->pid ? *b->pid : *a->pid;
  EXPECT_TRUE(process_alive(*recorded.pid));
  EXPECT_FALSE(process_alive(other)) << "the replaced backend must be ended";
}

TEST(Supervisor, AStopWhileAStartWaitsEndsThatStart) {
  Harness h(FIXTURE_UNAUTHORIZED);  // never healthy: the start waits for its whole health check
  auto starting = std::async(std::launch::async, [&] { return h.supervisor->start({}); });
  // The fixture's output proves that the start has taken its stop count and launched. A stop sent
  // before that would not count against it, and the start would wait out all its attempts.
  ASSERT_TRUE(
      eventually([&] { return read_file(h.log()).find("fixture stdout") != std::string::npos; }));

  EXPECT_EQ(h.supervisor->stop().message, "backend stopped");
  // The health loop looks at the stop count before each attempt, so this returns after at most the
  // request and pause under way.
  auto started = starting.get();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->message, "backend stopped");
  EXPECT_FALSE(started->running);
  EXPECT_FALSE(started->token);
  ASSERT_TRUE(started->pid);
  EXPECT_FALSE(process_alive(*started->pid)) << "the stopped start's backend must be ended";
  EXPECT_EQ(h.supervisor->status().message, "backend not running")
      << "a stopped start must not be recorded";
}

TEST(Supervisor, BackendExitingEarlyIsAStatusNotAFailure) {
  Harness h(FIXTURE_EXIT3);
  auto s = h.supervisor->start({});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->message, "backend exited early with code 3");
  EXPECT_FALSE(s->running);
  EXPECT_FALSE(s->ready);
  // The answer describes the process that was launched, even though it has already ended.
  EXPECT_TRUE(s->pid && s->port && s->token);
  BackendStatus later = h.supervisor->status();
  // The record stays in the slot after the process has exited, so the status is "stopped" with the
  // old pid and not the idle "backend not running".
  EXPECT_EQ(later.message, "stopped");
  EXPECT_EQ(later.pid, s->pid);
}

TEST(Supervisor, JarRunsThroughJavaWithThePathAsOneArgument) {
  testing::set_environment("RAVLIN_FIXTURE_HEALTHY", FIXTURE_HEALTHY);
  Harness h;
  // Blanks in both the folder and the file name: split at them, the path would reach Java as at
  // least three arguments.
  testing::write_file(h.root / "my jars/ravlin backend.jar", "not really a jar");
  std::string jar = (h.root / "my jars/ravlin backend.jar").string();
  auto s = h.supervisor->start({.jar_path = jar, .java_path = JAVA_STUB});
  ASSERT_TRUE(s) << s.error().message;
  expect_connected(*s);
  EXPECT_EQ(s->jar_path, jar);
  EXPECT_EQ(s->java_path, JAVA_STUB);
  // The line break after the path makes sure that the argument ends where the path does.
  EXPECT_NE(read_file(h.log()).find("java stub: package=" + jar + "\n"), std::string::npos)
      << read_file(h.log());
}

TEST(Supervisor, PackageNamedWithoutAFolderRunsFromTheWorkingDirectory) {
  Harness h;
  fs::copy_file(FIXTURE_HEALTHY, h.root / "local-backend");
  fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the start,
  // before an assertion can leave the test.
  fs::current_path(h.root.path());
  auto s = h.supervisor->start({.jar_path = "local-backend"});
  fs::current_path(previous);
  ASSERT_TRUE(s) << s.error().message;
  expect_connected(*s);
  // The "./" that start puts before a bare name is for the launch only; the status keeps the name
  // as given.
  EXPECT_EQ(s->jar_path, "local-backend");
}

TEST(Supervisor, StartFailuresLeaveNoBackendRunning) {
  Harness h(FIXTURE_HEALTHY);
  auto running = h.supervisor->start({});
  ASSERT_TRUE(running) << running.error().message;
  // The file exists, so a refusal below comes from the NUL and not from a package that was not
  // found.
  testing::write_file(h.root / "b.jar", "");

  // A path with a NUL is refused, and the running backend kept: read up to the NUL, it would
  // name b.jar or no-java.
  const std::string jar = (h.root / "b.jar").string();
  // One case per path option. The NUL is appended as a char because a string literal would be cut
  // off at it.
  for (const StartOptions& nul :
       {StartOptions{.jar_path = jar + '\0' + "/x"},
        StartOptions{.jar_path = jar, .java_path = (h.root / "no-java").string() + '\0'}}) {
    auto refused = h.supervisor->start(nul);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_path") << refused.error().message;
    EXPECT_TRUE(process_alive(*running->pid));
  }

  // A jar with no Java anywhere (empty PATH, no JAVA_HOME).
  auto no_java = h.supervisor->start({.jar_path = (h.root / "b.jar").string()});
  ASSERT_FALSE(no_java);
  EXPECT_EQ(no_java.error().message,
            "no usable Java runtime found. Set JAVA_HOME or add java to PATH.");
  // This start passed the NUL check, so it had already stopped the old backend when the search for
  // Java failed.
  EXPECT_FALSE(process_alive(*running->pid));
  EXPECT_EQ(h.supervisor->status().message, "backend not running");

  // A given Java path is not looked up first; a wrong one shows only when the launch fails.
  auto bad_java = h.supervisor->start(
      {.jar_path = (h.root / "b.jar").string(), .java_path = (h.root / "no-java").string()});
  ASSERT_FALSE(bad_java);
  EXPECT_EQ(bad_java.error().message, "failed to launch backend: " + testing::missing_file_text());

  auto missing = h.supervisor->start({.jar_path = (h.root / "missing.jar").string()});
  // A package that is not found is an answer with a message, not an error.
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(
      to_json(*missing).dump(),
      R"({"running":false,"ready":false,"pid":null,"port":null,"base_url":null,"jar_path":null,)"
      R"("jar_exists":false,"java_path":null,"token":null,"message":"backend jar not found"})");
  EXPECT_EQ(h.supervisor->status().message, "backend not running");
}

TEST(Supervisor, WithoutConfigFolderStartFails) {
  auto supervisor = std::make_shared<Supervisor>([] { return Places{}; });
  // The package is named so that discovery succeeds and the start gets as far as the configuration
  // folder, whose own error it returns.
  auto s = supervisor->start({.jar_path = FIXTURE_HEALTHY});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "no config directory");
  BackendStatus idle = supervisor->status();
  EXPECT_EQ(idle.jar_path, std::nullopt);
  EXPECT_FALSE(idle.jar_exists);
}

// The shell process is killed (SIGKILL, TerminateProcess) after starting the backend from a
// worker thread that has since ended: the backend must die with it.
TEST(Supervisor, BackendDiesWithAKilledShell) {
  TempDir root;
  // The shell's part is played by a separate program, since killing this process would end the
  // tests. Its first line is the backend's pid.
  auto probe =
      testing::start_and_read_line(SUPERVISOR_PROBE, {FIXTURE_HEALTHY, (root / "config").string()});
  unsigned backend = 0;
  ASSERT_EQ(std::sscanf(probe.first_line.c_str(), "%u", &backend), 1)
      << "the probe did not start its backend";

  // The worker thread that launched it has ended; the backend must live on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A backend tied to the launching thread instead of the process would be gone by now.
  EXPECT_TRUE(process_alive(backend));

  // A killed process runs no destructors, so the supervisor's own stop cannot be what ends the
  // backend.
  kill_process(probe.pid);
  EXPECT_TRUE(eventually([&] { return !process_alive(backend); }))
      << "backend " << backend << " outlived the shell";
  if (process_alive(backend)) kill_process(backend);
}

// Against the real backend program that the build puts beside the shell.
TEST(RealBackend, StartsAndAcceptsItsToken) {
  Harness h(REAL_BACKEND);
  auto s = h.supervisor->start({});
  ASSERT_TRUE(s) << s.error().message;
  expect_connected(*s);
  EXPECT_EQ(health_status(*s, *s->token), 200);
  EXPECT_EQ(health_status(*s, std::string(64, '0')), 401);
  EXPECT_EQ(read_file(h.log()).find(*s->token), std::string::npos);
  // Stopped here and not left to the destructor, so that the end of the process can be checked.
  h.supervisor->stop();
  EXPECT_FALSE(process_alive(*s->pid));
}

// A page served on another port than the default reaches the backend: without the port named
// to it, the backend refuses that page's preflight and every call fails.
TEST(RealBackend, AdmitsThePageOnThePortItIsServedOn) {
  Harness h(REAL_BACKEND);
  // Must come before start, which reads the port while it builds the backend's arguments.
  h.supervisor->serve_page_on(1520);
  auto s = h.supervisor->start({});
  ASSERT_TRUE(s) << s.error().message;
  expect_connected(*s);
  httplib::Client client("127.0.0.1", *s->port);
  // 1520 is the port named above and 1420 is admitted without being named. 1521 is neither, which
  // shows that the port is compared and that a loopback address alone is not enough.
  for (const auto& [origin, status] :
       {std::pair{"http://127.0.0.1:1520", 204}, std::pair{"http://127.0.0.1:1420", 204},
        std::pair{"http://127.0.0.1:1521", 403}}) {
    SCOPED_TRACE(origin);
    // Sent without the token: a browser's preflight carries no Authorization header, so the
    // backend must answer it by the origin.
    auto preflight = client.Options("/api/topics/list", {{"Origin", origin}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, status);
  }
}

}  // namespace
}  // namespace ravlin::shell
