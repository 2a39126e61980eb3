// Fuzz target: the reader of the resource table appended to a program file.
// Whatever it accepts must describe data inside the file, before the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "w32_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<w32::ParsedResource> parsed;
  if (!w32::ParseResourceTable(data, size, &parsed)) return 0;
  for (const auto& r : parsed) {
    if (r.offset > size || r.size > size - r.offset) std::abort();
    if (!r.type.is_integer && r.type.name.empty()) std::abort();
    if (!r.name.is_integer && r.name.name.empty()) std::abort();
  }
  return 0;
}
