// The POSIX implementation of the backend's operating-system calls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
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

long process_id() { return static_cast<long>(::getpid()); }

std::tm local_time(std::time_t seconds) {
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::optional<std::filesystem::path> existing_folder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_directory(real, ec)) return std::nullopt;
  return real;
}

std::FILE* create_new_file(const std::filesystem::path& path, std::string& error) {
  // "x": O_EXCL, which also refuses a symbolic link of that name.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) error = system_error_text(errno);
  return file;
}

bool flush_to_disk(std::FILE* file, std::string& error) {
  if (std::fflush(file) == 0 && ::fsync(fileno(file)) == 0) return true;
  error = system_error_text(errno);
  return false;
}

RenameResult rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to, std::string& error) {
  // A hard link fails when the name exists, where rename() would replace it; the temporary
  // name goes once the link is made.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return RenameResult::NameTaken;
    error = system_error_text(errno);
    return RenameResult::Failed;
  }
  ::unlink(from.c_str());
  return RenameResult::Done;
}

void configure_allocator() {
#if defined(__GLIBC__)
  // A fixed threshold stops glibc from raising it after the first large free: values and
  // answers above it are mapped on their own and go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // One arena per worker thread would each keep its own high-water mark.
  mallopt(M_ARENA_MAX, 2);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace ravlin::platform
