// Per-engine float values keyed by integers that may change while frames are
// processed: stages register keys with defaults at init, the host reads and
// writes them at any time. Every access takes the reader/writer lock.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "compat/sync/kestov_thread_annotations.h"

namespace nimbo {

class RuntimeSetting {
 public:
  // The value, or 0.0 when the key is absent.
  float get(int32_t key) const;
  // insert true (stages): adds the key when absent, keeps an existing value,
  // returns true. insert false (the host): changes a present key and returns
  // true; an absent key is left absent and the result is false.
  bool set(int32_t key, float value, bool insert);

 private:
  std::unordered_map<int32_t, float> values_ KESTOV_GUARDED_BY(lock_);
  mutable kestov::SharedMutex lock_;
};

}  // namespace nimbo
