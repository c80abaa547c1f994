#pragma once
// The few operating-system calls of the backend, one implementation file per platform
// (posix.cpp, win32.cpp) chosen by the build. Everything else in the backend is portable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// This process's id.
long process_id();

// The calendar time of `seconds` in the user's time zone.
std::tm local_time(std::time_t seconds);

// ---- Files. Paths cross this layer as UTF-8 text; on Windows they are UTF-16 beneath it. ----

std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

// The folder `path` names with every link resolved, when it exists and is a folder.
std::optional<std::filesystem::path> existing_folder(const std::filesystem::path& path);

// A new file for writing, made only when nothing at all exists under that name (so that a link
// planted there is never followed). On failure, nullptr and the system's reason in `error`.
std::FILE* create_new_file(const std::filesystem::path& path, std::string& error);

// Writes the stream's buffer and the system's cache of the file to the disk.
bool flush_to_disk(std::FILE* file, std::string& error);

enum class RenameResult { Done, NameTaken, Failed };
// Gives the closed file `from` the name `to` in the same folder, unless something already has
// that name: an existing file is never replaced.
RenameResult rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to, std::string& error);

// ---- Memory ----

// The allocator's settings for a long-running service; call once, before any thread is made.
void configure_allocator();
// Hands memory the allocator keeps free back to the system.
void return_free_memory();

}  // namespace ravlin::platform
