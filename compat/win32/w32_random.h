// Random bytes from the system (RtlGenRandom), with a replaceable source for
// tests that need names to repeat.
#pragma once

#include <cstddef>
#include <functional>

namespace w32 {

// Fills `buffer` with `size` random bytes from getrandom; false on failure.
bool RtlGenRandom(void* buffer, size_t size);

// Replaces the source for the whole process; an empty function restores
// getrandom.
void SetRandomSourceForTesting(std::function<bool(void*, size_t)> source);

}  // namespace w32
