// RVK3 VP8 decoder with per-layer headers and concealment.
//
// Until the codec itself is built here, the table carries its name and
// capabilities, and its init answers 4 (incapable): no context of it opens.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp. RVK3 Decoder v1.6.1"
extern const rvk_codec_iface_t rvk3_dx_iface;
