#include <cstddef>

#include "memory_return.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ravlin {

namespace {
// Below this an answer's memory is reused soon enough; trimming costs a walk of the heap.
constexpr size_t kTrimAfterBytes = 4 * 1024 * 1024;
}  // namespace

void configure_allocator() {
#if defined(__GLIBC__)
  // A fixed threshold stops glibc from raising it after the first large free: values and
  // answers above it are mapped on their own and go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // One arena per worker thread would each keep its own high-water mark.
  mallopt(M_ARENA_MAX, 2);
#endif
}

void return_memory_after(size_t bytes) {
#if defined(__GLIBC__)
  if (bytes >= kTrimAfterBytes) malloc_trim(0);
#else
  (void)bytes;
#endif
}

}  // namespace ravlin
