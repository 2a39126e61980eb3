// The runtime's spin lock: an int32 taken by compare-and-swap 0 -> 1, set
// back to 0 by its holder. Held only to link or unlink list nodes, never
// across a call out, so a waiter first spins; a waiter that still finds it
// held after its spin sleeps in short naps until it is free. The holder may
// have been preempted, and a spinning waiter that runs at a real-time
// priority (the audio threads do) would otherwise keep it off the processor
// for as long as the kernel lets real-time threads run unbroken: close to a
// second on a machine with no more processors than spinners.
#pragma once

#include <atomic>
#include <cstdint>

// The contended path of osm_spin_lock: spins, then naps until the lock is
// taken. Returns the number of naps it took (0 when the spin sufficed).
uint32_t osm_spin_lock_contended(int32_t* lock);

// The wait after one failed try of a spin loop of another shape (a lock bit
// in a wider word, say): a processor pause for the first tries, then a nap.
// `tries` counts the caller's failed tries, from 0. Returns true when it
// napped.
bool osm_spin_backoff(uint32_t* tries);

inline void osm_spin_lock(int32_t* lock) {
  int32_t expected = 0;
  if (std::atomic_ref<int32_t>(*lock).compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                               std::memory_order_relaxed))
    return;
  osm_spin_lock_contended(lock);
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
