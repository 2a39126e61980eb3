// Received RVK1 (VP8, RFC 7741) payload descriptors through the reader; a
// descriptor that reads must be written and read back with the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/rvk_pd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const uint32_t len = static_cast<uint32_t>(size);
  rvk1_pd_info_t info;
  const uint32_t n = size ? rvk1_pd_parse(data, len, &info) : 0;
  if (n > 6 || n > len) abort();
  if (n == 0) return 0;
  uint8_t out[8];
  const uint32_t m = rvk1_pd_make(out, sizeof(out), &info);
  if (m == 0 || m < n || m > n + 1) abort();  // the picture id is always written in two bytes
  rvk1_pd_info_t back;
  if (rvk1_pd_parse(out, m, &back) != m) abort();
  if (back.desc != info.desc || back.xdesc != info.xdesc || back.pid != info.pid ||
      back.tl0picidx != info.tl0picidx || back.tkdesc != info.tkdesc)
    abort();
  return 0;
}
