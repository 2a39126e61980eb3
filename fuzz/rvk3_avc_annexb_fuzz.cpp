// Annex-B samples of the H.264 encoder transform through the conversion into
// length-prefixed units: the written layout must stay inside the bound and
// walk cleanly as length-prefixed units, and the parameter-set caches inside
// their 64 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/rvk3_avc_enc_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static rvk3e_avc_priv_t priv{};  // caches carry over between inputs, as in a stream
  std::vector<uint8_t> out(_rvk3e_avc_cx_size_bound(&priv, size));
  size_t n = 0;
  const rvk3e_avc_conv_result_t r = _rvk3e_avc_convert_annexb(&priv, data, size, out.data(), out.size(), &n);
  if (priv.sps_len > RVK3E_AVC_PS_CACHE_SIZE || priv.pps_len > RVK3E_AVC_PS_CACHE_SIZE) abort();
  if (n > out.size()) abort();
  if (r != RVK3E_AVC_CONV_FRAME && r != RVK3E_AVC_CONV_KEY) {
    if (n != 0) abort();
    return 0;
  }
  size_t pos = 0, units = 0;
  while (pos < n) {
    if (n - pos < 4) abort();
    const size_t len = static_cast<size_t>(out[pos]) << 24 | static_cast<size_t>(out[pos + 1]) << 16 |
                       static_cast<size_t>(out[pos + 2]) << 8 | out[pos + 3];
    if (len > n - pos - 4) abort();
    pos += 4 + len;
    ++units;
  }
  if (units != (r == RVK3E_AVC_CONV_KEY ? 3u : 1u)) abort();
  return 0;
}
