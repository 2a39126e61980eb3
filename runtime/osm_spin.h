// The runtime's spin lock: an int32 taken by compare-and-swap 0 -> 1 while
// spinning, and set back to 0 by its holder. Held only to link or unlink list
// nodes, never across a call out.
#pragma once

#include <atomic>
#include <cstdint>

inline void osm_spin_lock(int32_t* lock) {
  std::atomic_ref<int32_t> l(*lock);
  for (;;) {
    int32_t expected = 0;
    if (l.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    while (l.load(std::memory_order_relaxed) != 0) {
    }
  }
}

// Only the holder unlocks, so a release store does what a 1 -> 0 swap would.
inline void osm_spin_unlock(int32_t* lock) { std::atomic_ref<int32_t>(*lock).store(0, std::memory_order_release); }

// RAII form for the common lock/unlock pair.
class osm_spin_guard {
 public:
  explicit osm_spin_guard(int32_t* lock) : lock_(lock) { osm_spin_lock(lock_); }
  ~osm_spin_guard() { osm_spin_unlock(lock_); }
  osm_spin_guard(const osm_spin_guard&) = delete;
  osm_spin_guard& operator=(const osm_spin_guard&) = delete;

 private:
  int32_t* lock_;
};
