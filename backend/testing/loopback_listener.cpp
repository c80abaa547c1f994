/*
 * Accepts TCP clients on a free loopback port and hands them, one at a time, to a callback on its
 * own thread until the destructor stops it.
 */
#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravlin::testing {

LoopbackListener::LoopbackListener(std::function<void(int client)> on_client) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one, which getsockname() then reads back.
  bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen(fd_, 64);
  acceptor_ = std::thread([this, on_client = std::move(on_client)] {
    while (true) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      on_client(client);
    }
  });
}

LoopbackListener::~LoopbackListener() {
  // Shutting the socket down ends the acceptor's accept() with an error.
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  acceptor_.join();
}

}  // namespace ravlin::testing
