// The POSIX implementation of the backend's operating-system calls.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>

#include "platform/platform.h"

namespace ravlin::platform {

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

std::string system_error_text(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

void claim_port_exclusively(std::uintptr_t socket) {
  // Without SO_REUSEPORT a second process cannot share the port; SO_REUSEADDR only lets a
  // port in TIME_WAIT be taken again.
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace ravlin::platform
