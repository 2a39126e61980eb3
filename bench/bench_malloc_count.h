// Heap allocations of the threads that ask for it, counted through the
// process's malloc family, which bench_malloc_count.cpp replaces where no
// sanitizer owns the allocator. A benchmark turns counting on around the
// calls it measures, so the allocations of other threads are left out.
#pragma once

#include <cstdint>

namespace bench_malloc {

// False in a sanitizer build: nothing is counted there.
bool Available();
// Counts, or stops counting, the calling thread's allocations.
void Count(bool on);
// The allocations counted so far.
uint64_t Counted();

}  // namespace bench_malloc
