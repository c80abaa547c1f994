// The Windows implementation of the backend's operating-system calls.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/platform.h"

namespace ravlin::platform {

// Windows has no SIGPIPE: a write to a closed socket fails with an error code.
void ignore_broken_pipes() {}

std::string system_error_text(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

void claim_port_exclusively(std::uintptr_t socket) {
  // On Windows SO_REUSEADDR would let another process bind the same port and take over our
  // connections; SO_EXCLUSIVEADDRUSE refuses every other socket instead.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace ravlin::platform
