// RVK3 H.264 decoder (profile AVC) over a synchronous H.264 decoder
// transform of Media Foundation, loaded at run time from "mfplat.dll".
//
// Each decode call takes one coded frame, length-prefixed (4-byte big-endian
// lengths, as the RVK3 H.264 encoder writes them) or Annex-B, and delivers
// the picture, cropped to its displayed size, into one I420 image that the
// decoder owns and resizes when the stream's size changes. The image is
// handed out once per successful decode call (get-frame with a fresh
// iterator). Controls: RVKD_GET_RESOLUTION, RVK_GET_LAST_ERROR, RVK_FLUSH.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 AVC Decoder"
extern const rvk_codec_iface_t rvk3_avc_dx_iface;

// True when the H.264 decoder transforms can be enumerated, also when none is
// registered (init then fails).
bool avc_codec_rvk3_dx_support(void);
