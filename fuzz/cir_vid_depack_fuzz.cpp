// Video payloads through each depacketizer (the first byte picks the
// depacketizer and its flags): the header length answered never exceeds
// the payload, and a rewritten STAP-A payload stays within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/core/cir_types.h"
#include "media/transport/cir_vid_depack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "fuzz_vd", 3, 0, 4);
  if (size < 1 || size > 8192) return 0;
  const uint8_t sel = data[0];
  const size_t n = size - 1;
  // STAP-A rewriting grows a payload by two bytes per unit: the buffer has
  // room for it, as a received packet's pool buffer does.
  const size_t cap = n * 2 + 4;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[cap]);
  if (n) memcpy(buf.get(), data + 1, n);
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, 0, "fuzz");
  if (!f) return 0;
  cir_frame_set_buf_with_offset(f, buf.get(), static_cast<uint32_t>(cap));
  cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(n));
  const int marker = static_cast<int>((sel >> 2) % 3) - 1;
  int r = 0;
  switch (sel & 3) {
    case 0: {
      static const uint32_t codecs[] = {CIR_VIDEO_CODEC_TYPE_RVK3, CIR_VIDEO_CODEC_TYPE_RVK2,
                                        CIR_VIDEO_CODEC_TYPE_SVC_SW, CIR_VIDEO_CODEC_TYPE_SVC_HW};
      r = cir_vid_depack_on_rvk3(f, codecs[(sel >> 4) & 3], marker, sel & 0x40, sel & 0x80);
      break;
    }
    case 1:
      r = cir_vid_depack_on_vp8(f, CIR_VIDEO_CODEC_TYPE_VP8, marker);
      break;
    default:
      r = cir_vid_depack_on_avc(f, CIR_VIDEO_CODEC_TYPE_AVC, marker);
      break;
  }
  if (r > static_cast<int>(cir_frame_get_payload_len(f))) abort();
  if (cir_frame_get_payload_len(f) > cap) abort();
  cir_frame_release(f, nullptr, "fuzz");
  return 0;
}
