// Reference counting of an object whose worker thread holds a reference of
// its own for as long as it runs: the audio devices' stream threads and the
// desktop capturers' capture threads. When the last outside holder lets go,
// the object is asked to stop; its thread then ends, drops the last
// reference and destroys the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/osm_thread_annotations.h"

namespace Sonavi {

// Drops one reference and returns the new count; the caller destroys the
// object when it is 0, after this returns. When the count falls to 1 while
// `isRunning()` answers true, only the worker thread's reference is left and
// `stop()` asks the thread to end. Every release of the object takes
// `releasing`, so the one that then drops the last reference (the thread, or
// a holder that took and dropped a reference meanwhile) waits until
// `isRunning()` and `stop()` have finished with the object.
template <class IsRunning, class Stop>
uint32_t ReleaseStoppingTheThread(std::atomic<uint32_t>& refs, osm::Mutex& releasing, IsRunning isRunning,
                                  Stop stop) {
  osm::MutexLock hold(releasing);
  const uint32_t count = refs.fetch_sub(1) - 1;
  if (count == 1 && isRunning()) stop();
  return count;
}

}  // namespace Sonavi
