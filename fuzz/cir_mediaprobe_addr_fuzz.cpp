// Probe addresses (path, place letters with nested '<' ... '>' groups,
// internal tags) through every reader, and the probe tag made from them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/core/cir_iface.h"
#include "media/core/cir_mediaprobe.h"

// The streams' frame-zone getter that the interfaces call; no stream here.
cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* /*stream*/) { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the address's length; the rest after it is the name.
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data) + 1;
  const size_t rest = size - 1;
  const size_t spec_len = data[0] < rest ? data[0] : rest;
  const std::string spec(text, spec_len);
  const std::string name(text + spec_len, rest - spec_len);
  const char* s = spec.c_str();
  const char* n = name.c_str();

  cir_mediaprobe_parse_flags(s);
  cir_mediaprobe_find_arg(s, n);
  for (int32_t rule : {0, 1, 3, 4}) cir_mediaprobe_match_name(s, n, rule);
  char tag[8];
  char big[CIR_MPROBE_TEXT_SIZE];
  cir_mediaprobe_get_internal_tag(s, tag, sizeof(tag));
  cir_mediaprobe_get_internal_tag(s, big, sizeof(big));
  cir_mediaprobe_t* probe = cir_mediaprobe_create(s, cir_mediaprobe_parse_flags(s), n, size % 2 ? "probe" : nullptr);
  if (probe) {
    cir_mediaprobe_get_target_name(cir_mediaprobe_get_tag(probe), big, sizeof(big));
    cir_mediaprobe_get_target_name(cir_mediaprobe_get_tag(probe), tag, sizeof(tag));
    cir_mediaprobe_release(probe);
  }
  return 0;
}
