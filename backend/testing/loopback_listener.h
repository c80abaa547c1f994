#pragma once
// A listening socket on a free loopback port, for tests that need a peer which is not Kafka.
// Every accepted connection goes to `on_client`, which owns it from then on.
#include <functional>
#include <string>
#include <thread>

namespace ravlin::testing {

class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int client)> on_client);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
};

}  // namespace ravlin::testing
