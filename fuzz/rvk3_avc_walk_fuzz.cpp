// Coded frames handed to the H.264 decoder through the walk over
// length-prefixed units: the converted bytes never exceed the input, and a
// converted length-prefixed frame is a sequence of start codes each followed
// by its unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/rvk3_avc_dec_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> dst(size);
  const size_t n = _rvk3d_avc_fill_input(data, size, dst.data());
  if (n > size) abort();
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  if (size >= 4 && std::memcmp(data, kStart, 4) == 0) {
    if (n != size || std::memcmp(dst.data(), data, size) != 0) abort();
    return 0;
  }
  // Same bytes as the input, with every length field replaced by a start code.
  size_t pos = 0;
  while (pos < n) {
    if (std::memcmp(dst.data() + pos, kStart, 4) != 0) abort();
    const size_t len = static_cast<size_t>(data[pos]) << 24 | static_cast<size_t>(data[pos + 1]) << 16 |
                       static_cast<size_t>(data[pos + 2]) << 8 | data[pos + 3];
    if (std::memcmp(dst.data() + pos + 4, data + pos + 4, len) != 0) abort();
    pos += 4 + len;
  }
  if (pos != n) abort();
  return 0;
}
