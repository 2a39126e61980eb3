// RVK3 H.264 encoder (profile AVC) over a hardware H.264 encoder.
//
// Until the codec itself is built here, the table carries its name, capabilities
// and default configuration, and its init answers 4 (incapable): no context of
// it opens.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 AVC Encoder"
extern const rvk_codec_iface_t rvk3_avc_cx_iface;

// True when a usable H.264 encoder exists on this machine; none does here yet.
bool avc_codec_rvk3_cx_support(void);
