#include "runtime/osm_spin.h"

#include <ctime>

namespace {

// About 10-40 microseconds of pauses: far longer than any holder keeps the
// lock while it runs, short beside a scheduler's time slice.
constexpr uint32_t kSpins = 1000;
// A nap of 50 microseconds (the kernel's timer slack adds about as much):
// the sleeping waiter gives its processor to the holder, and a holder that
// was merely slow is not waited for much longer than it took.
constexpr long kNapNs = 50'000;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool try_take(std::atomic_ref<int32_t> l) {
  int32_t expected = 0;
  return l.load(std::memory_order_relaxed) == 0 &&
         l.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

}  // namespace

bool osm_spin_backoff(uint32_t* tries) {
  if (*tries < kSpins) {
    ++*tries;
    cpu_pause();
    return false;
  }
  const struct timespec nap = {0, kNapNs};
  nanosleep(&nap, nullptr);
  return true;
}

uint32_t osm_spin_lock_contended(int32_t* lock) {
  std::atomic_ref<int32_t> l(*lock);
  uint32_t tries = 0, naps = 0;
  while (!try_take(l))
    if (osm_spin_backoff(&tries)) ++naps;
  return naps;
}
