// RVK3 H.264 decoder (profile AVC).
//
// Until the codec itself is built here, the table carries its name and
// capabilities, and its init answers 4 (incapable): no context of it opens.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 AVC Decoder"
extern const rvk_codec_iface_t rvk3_avc_dx_iface;

// True when a usable H.264 decoder exists on this machine; none does here yet.
bool avc_codec_rvk3_dx_support(void);
