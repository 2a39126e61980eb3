// Received RVK3 payloads through the descriptor reader, the walk over the
// extension entries with every value reader, and the fragment classifier; a
// descriptor that reads must be written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/rvk_codec.h"
#include "codecs/rvk_pd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const uint32_t len = static_cast<uint32_t>(size);
  rvk3_pd_info_t info;
  const uint32_t off = rvk3_pd_parse(data, len, &info);
  if (off > len) abort();
  if (off > 0 && info.has_ext) {
    uint32_t pos = off;
    // Entries are walked as a depacketizer does: each one advances by 2 + length.
    for (int n = 0; n < 256 && pos < len; ++n) {
      rvk3_pd_ext_t e;
      if (!rvk3_pd_ext_parse(data + pos, len - pos, &e)) break;
      if (e.length > 127) abort();
      double v;
      int32_t ref;
      rvk3_pd_ext_parse_psnr_value(&e, &v);
      rvk3_pd_ext_parse_ssim_value(&e, &v);
      rvk3_pd_ext_parse_reference_value(&e, &ref);
      pos += 2 + e.length;
      if (pos >= len) abort();  // an accepted entry leaves at least one payload byte
      if (e.last) break;
    }
  }
  int32_t pid;
  const uint32_t type = rvk3_util_frag_get_type(data, len, RVK3, VP8, &pid);
  if (type > 7 || ((type & 1) != 0) != (off > 0)) abort();

  if (off > 0) {
    uint8_t out[16];
    const uint32_t n = rvk3_pd_make(out, &info, nullptr, 0);
    if (n > 8) abort();
    rvk3_pd_info_t back;
    if (n > 0 && rvk3_pd_parse(out, n, &back) != n) abort();
    if (n > 0 && (back.flags != info.flags || back.pid != info.pid || back.tid != info.tid ||
                  back.sid != info.sid || back.rotation != info.rotation || back.key != info.key))
      abort();
  }
  return 0;
}
