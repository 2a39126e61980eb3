// RVK3 spatial SVC decoder (profiles SVC_SW and SVC_HW): one embedded RVK3 or
// H.264 decoder per spatial layer.
//
// Until the codec itself is built here, the table carries its name and
// capabilities, and its init answers 4 (incapable): no context of it opens.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 SVC Decoder"
extern const rvk_codec_iface_t rvk3_svc_dx_iface;
