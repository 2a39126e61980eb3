// The heap allocations of the whole process, counted by the replacement
// operators new of platforms_win32_bench_heap.cpp, which a benchmark of the
// SDK's Windows interface links when it measures that a path allocates
// nothing.
#pragma once

#include <cstdint>

namespace bench_heap {

// Allocations made so far through operator new (all its forms).
uint64_t Allocations();

}  // namespace bench_heap
