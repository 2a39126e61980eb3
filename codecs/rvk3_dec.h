// RVK3 VP8 decoder: decodes the frames of the RVK3 temporal-layer encoder,
// each optionally preceded by its 3-byte layer header (see
// codecs/rvk3_enc.h), with libvpx's VP8 decoder.
//
// The decoder configuration's `layer_header` says whether frames carry the
// header; `threads` is handed to the VP8 decoder; `ec_enabled` is accepted
// and has no effect (this libvpx has no error concealment). Only spatial
// layer 0 is decoded: a frame whose header names another layer, or whose
// header size does not fit the data, is refused with 5 and changes nothing.
// Each decoded frame is handed out once by rvk_codec_get_frame. The
// per-layer controls (RVK_SET_REFERENCE, RVK_COPY_REFERENCE,
// RVK_GET_LAYER_FRAME, 0x1001-0x1004) take the layer as their last argument;
// only layer 0 answers once it has taken a key frame, the others answer 8.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp. RVK3 Decoder v1.6.1", capabilities decoder, input fragments.
extern const rvk_codec_iface_t rvk3_dx_iface;
