#pragma once
// The few operating-system calls of the backend, one implementation file per platform
// (posix.cpp, win32.cpp) chosen by the build. Everything else in the backend is portable.
#include <cstdint>
#include <string>

namespace ravlin::platform {

// A peer that hangs up mid-answer must fail that write, not end the process.
void ignore_broken_pipes();

// The system's text for an errno value.
std::string system_error_text(int err);

// True for an IPv4 address in 127.0.0.0/8 or the IPv6 loopback "::1".
bool is_loopback_address(const std::string& address);

// Socket options for the API's listening socket: bind fails while another socket, of this or
// any other process, holds the port, and a port left in TIME_WAIT by an earlier run can be
// taken again at once.
void claim_port_exclusively(std::uintptr_t socket);

}  // namespace ravlin::platform
