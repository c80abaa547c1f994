#include "line_stream.h"

namespace ravlin {
namespace {

constexpr size_t kFlushBytes = 64 * 1024;
constexpr Millis kFlushEvery{50};

}  // namespace

bool LineStream::send(const Json& line) {
  if (!open_) return false;
  pending_ += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  pending_ += '\n';
  if (pending_.size() >= kFlushBytes || Clock::now() - last_flush_ >= kFlushEvery) return flush();
  return true;
}

bool LineStream::flush() {
  if (!open_) return false;
  last_flush_ = Clock::now();
  // A peer that closed its end is seen here even when nothing is waiting to be written.
  if (!sink_.is_writable()) return open_ = false;
  if (pending_.empty()) return true;
  open_ = sink_.write(pending_.data(), pending_.size());
  pending_.clear();
  return open_;
}

}  // namespace ravlin
