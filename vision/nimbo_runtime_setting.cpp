#include "nimbo_runtime_setting.h"


namespace nimbo {

float RuntimeSetting::get(int32_t key) const {
  kestov::ReaderLock lock(lock_);
  const auto it = values_.find(key);
  return it == values_.end() ? 0.0f : it->second;
}

bool RuntimeSetting::set(int32_t key, float value, bool insert) {
  kestov::WriterLock lock(lock_);
  if (insert) {
    values_.emplace(key, value);
    return true;
  }
  const auto it = values_.find(key);
  if (it == values_.end()) return false;
  it->second = value;
  return true;
}

}  // namespace nimbo
