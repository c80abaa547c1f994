#include "memory_return.h"

#include <cstddef>

#include "platform/platform.h"

namespace ravlin {

namespace {
// Below this an answer's memory is reused soon enough; trimming costs a walk of the heap.
constexpr size_t kTrimAfterBytes = 4 * 1024 * 1024;
}  // namespace

void configure_allocator() { platform::configure_allocator(); }

void return_memory_after(size_t bytes) {
  if (bytes >= kTrimAfterBytes) platform::return_free_memory();
}

}  // namespace ravlin
