// The backend stays available: a cluster that never answers holds only a few of its workers,
// and a burst of connections is answered in full.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "api_server.h"
#include "testing/backend_process.h"
#include "testing/kafka_seed.h"
#include "testing/loopback_listener.h"

namespace ravlin::testing {
namespace {

using nlohmann::json;

// A "cluster" that accepts connections and never says a word.
class SilentListener {
 public:
  SilentListener()
      : listener_([this](int client) {
          std::lock_guard lock(mutex_);
          held_.push_back(client);
        }) {}
  ~SilentListener() {
    for (int c : held_) close(c);
  }
  std::string address() const { return listener_.address(); }

 private:
  std::mutex mutex_;
  std::vector<int> held_;
  LoopbackListener listener_;  // last: it stops accepting before the held ones are closed
};

TEST(BackendAvailability, ASilentClusterDelaysNeitherTheHealthCheckNorAnotherCluster) {
  if (broker_address().empty()) GTEST_SKIP() << "needs the test broker";
  BackendProcess backend;
  SilentListener silent;
  json dead = plaintext_connection();
  dead["bootstrapServers"] = silent.address();

  // Twice as many calls as the backend lets wait for one cluster: the rest are refused once
  // they have queued a moment without the cluster answering any.
  const int calls = 2 * kCallsPerCluster;
  std::atomic<int> refused{0}, silent_answers{0};
  std::vector<std::future<Answer>> silent_calls;
  for (int i = 0; i < calls; ++i)
    silent_calls.push_back(std::async(std::launch::async, [&] {
      Answer a = backend.post("/api/topics/list", dead);
      (a.status == 503 ? refused : silent_answers)++;
      return a;
    }));
  // Once the refusals are in, the other calls hold their places (an older backend refuses
  // none; it gets two seconds to take the calls in).
  auto setup_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (refused < calls - kCallsPerCluster && std::chrono::steady_clock::now() < setup_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  Answer health = backend.get("/api/health", backend.auth());
  int silent_done_at_health = silent_answers;
  Answer live = backend.post("/api/topics/list", plaintext_connection());
  int silent_done_at_live = silent_answers;
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(live.status, 200) << live.body;
  EXPECT_EQ(silent_done_at_health, 0) << "the health check waited for the silent cluster";
  EXPECT_EQ(silent_done_at_live, 0) << "the live cluster waited for the silent cluster";

  for (auto& f : silent_calls) {
    Answer a = f.get();
    ASSERT_TRUE(a.body.is_object() && a.body["error"].is_string()) << a.status << " " << a.text;
    if (a.status == 503) {
      EXPECT_NE(a.body["error"].get<std::string>().find("Still waiting for"), std::string::npos)
          << a.body;
    } else {
      EXPECT_EQ(a.status, 502) << a.body;
    }
  }
  EXPECT_EQ(refused, calls - kCallsPerCluster);
}

TEST(BackendAvailability, ABurstOf200ConnectionsIsAnsweredInFull) {
  BackendProcess backend;
  constexpr int kBurst = 200;
  std::latch start(kBurst);
  std::atomic<int> answered{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int i = 0; i < kBurst; ++i)
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", backend.port());
      client.set_connection_timeout(5, 0);
      client.set_read_timeout(60, 0);
      start.arrive_and_wait();
      auto r = client.Get("/api/health", backend.auth());
      if (r && r->status == 200) {
        ++answered;
        return;
      }
      std::lock_guard lock(failures_mutex);
      failures.push_back(r ? "HTTP " + std::to_string(r->status) : httplib::to_string(r.error()));
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, kBurst) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace ravlin::testing
