// Fuzz target: the reader of the registry's JSON store. A store it accepts
// must format and read back to the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "w32_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w32::RegistryStore store;
  std::string error;
  if (!w32::ParseRegistryStore(std::string_view(reinterpret_cast<const char*>(data), size), &store, &error)) {
    return 0;
  }
  w32::RegistryStore again;
  if (!w32::ParseRegistryStore(w32::FormatRegistryStore(store), &again, &error)) std::abort();
  if (again.keys.size() != store.keys.size()) std::abort();
  for (size_t k = 0; k < store.keys.size(); ++k) {
    const auto& a = store.keys[k];
    const auto& b = again.keys[k];
    if (a.path != b.path || a.values.size() != b.values.size()) std::abort();
    for (size_t v = 0; v < a.values.size(); ++v) {
      if (a.values[v].name != b.values[v].name || a.values[v].type != b.values[v].type ||
          a.values[v].data != b.values[v].data) {
        std::abort();
      }
    }
  }
  return 0;
}
