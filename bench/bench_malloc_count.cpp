#include "bench_malloc_count.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BENCH_NO_MALLOC_COUNT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define BENCH_NO_MALLOC_COUNT 1
#endif
#endif

namespace {
std::atomic<uint64_t> g_allocs{0};
thread_local bool t_counting = false;
}  // namespace

namespace bench_malloc {

#ifdef BENCH_NO_MALLOC_COUNT
bool Available() { return false; }
#else
bool Available() { return true; }
#endif
void Count(bool on) { t_counting = on; }
uint64_t Counted() { return g_allocs.load(); }

}  // namespace bench_malloc

#ifndef BENCH_NO_MALLOC_COUNT
namespace {
inline void Note() {
  if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
// Every heap allocation of the process passes here.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t n) {
  Note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  Note();
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  Note();
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
  Note();
  return __libc_memalign(a, n);
}
void* memalign(size_t a, size_t n) {
  Note();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  Note();
  void* p = __libc_memalign(a, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#endif
