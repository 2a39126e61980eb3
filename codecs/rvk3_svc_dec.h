// RVK3 spatial SVC decoder (profiles SVC_SW and SVC_HW): reads the SVC frame
// of the SVC encoder (codecs/rvk3_svc_enc_frame.h), decodes each layer chunk
// with a decoder of its own (RVK3 VP8 for codec id 3; H.264 for codec id 16,
// under SVC_HW only), rebuilds a dependent layer from its differential picture
// over the up-scaled layer below (the chunk's spatial id names the layer; the
// base and reference layers are whole pictures), and offers the highest layer
// it rebuilt. A frame may start at any layer: a forwarding server passes a
// receiver the reference layer and the layers above it.
//
// A layer waits for a key frame when it (re)starts; layers that stop arriving
// are released. rvk_codec_get_frame hands out the same picture until the next
// decode call. The decoder has no controls (every control answers 1).
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 SVC Decoder"
extern const rvk_codec_iface_t rvk3_svc_dx_iface;
