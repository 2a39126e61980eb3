// Test helper: the bytes the process's allocator holds, from the sanitizer's
// allocator under AddressSanitizer or ThreadSanitizer (which replace malloc)
// and from glibc's counters otherwise.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSM_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSM_TEST_SANITIZER_ALLOCATOR 1
#endif

#ifdef OSM_TEST_SANITIZER_ALLOCATOR
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// g++ 12 ships the sanitizer runtimes without this header; the function is
// part of their public interface all the same.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#else
#include <malloc.h>
#endif

inline size_t osm_test_heap_bytes() {
#ifdef OSM_TEST_SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}
