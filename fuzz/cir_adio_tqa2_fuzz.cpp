// TQA2 payloads through the depacketizer: every input is refused or split
// into one-frame Opus packets whose bytes all come from within the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/transport/cir_adio_tqa2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "fuzz_tqa2", 3, 0, 4);
  static cir_adio_depacketizer_t* dpk = cir_adio_depacketizer_tqa2_create(zone, 48000, nullptr);
  if (size > 70000) return 0;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size + 1]);
  if (size) memcpy(buf.get(), data, size);
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 0, "fuzz");
  if (!f) return 0;
  cir_frame_set_buf_with_offset(f, buf.get(), static_cast<uint32_t>(size));
  cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(size));
  cir_audio_frame_set_silence_indication(f, 0);
  cir_audio_frame_set_chunk_id(f, 1);
  osm_array_t* out = osm_array_create(nullptr);
  const bool ok = cir_adio_depacketizer_depack_frame(dpk, f, out);
  uint64_t total = 0;
  for (uint64_t i = 0; i < osm_array_get_count(out); ++i) {
    auto* o = static_cast<cir_frame_t*>(osm_array_obj_get(out, static_cast<int32_t>(i)));
    const uint32_t n = cir_frame_get_payload_len(o);
    if (n < 1 || n > 1276) abort();
    total += n - 1;
  }
  if (ok && total > size) abort();
  osm_array_release(out);
  cir_frame_release(f, nullptr, "fuzz");
  return 0;
}
