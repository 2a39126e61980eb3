// RVK2 multi-resolution encoder: up to three VP8 encoders, one per resolution,
// whose frames are delivered together as layer chunks.
//
// Until the codec itself is built here, the table carries its name, capabilities
// and default configuration, and its init answers 4 (incapable): no context of
// it opens.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp. RVK2 Encoder v1.6.1"
extern const rvk_codec_iface_t rvk2_cx_iface;
