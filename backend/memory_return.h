#pragma once
// Keeps the backend's resident memory close to what it uses: a message answer can be tens of
// MiB, and without this the allocator keeps such peaks for good, one arena per HTTP worker.
#include <cstddef>

namespace ravlin {

// Call once at start, before any thread is made.
void configure_allocator();

// Hands freed memory back to the system after an answer of `bytes`; cheap for small answers.
void return_memory_after(size_t bytes);

}  // namespace ravlin
