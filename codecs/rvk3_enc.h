// RVK3 temporal-layer VP8 encoder (profile VP8 and every profile other than
// AVC, SVC_SW and SVC_HW).
//
// Until the codec itself is built here, the table carries its name, capabilities
// and default configuration, and its init answers 4 (incapable): no context of
// it opens.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 Encoder v1.6.1"
extern const rvk_codec_iface_t rvk3_cx_iface;
