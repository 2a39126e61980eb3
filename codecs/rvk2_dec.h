// RVK2 decoder: splits a compressed RVK2 frame (a run of layer chunks, see
// codecs/rvk2_enc.h) and decodes every chunk with a VP8 decoder of its own,
// chosen by the chunk's layer id (0, 1 or 2; one slot per id). An upper-layer
// chunk whose header bits 0-1 are set first gets the picture of the layer
// below it, scaled up two times, as its golden reference.
//
// rvk_codec_get_frame hands out the new pictures of one decode call in slot
// order (layer id 0, 1, 2), passing over slots without a new picture.
// Per-layer controls (RVK_SET_REFERENCE, RVK_COPY_REFERENCE, 0x1001-0x1004)
// take the layer id as their last argument; a layer id outside 0..3, or a slot
// whose decoder has taken no key frame yet, answers 8. Reference pictures
// have the size of libvpx's reference buffers: the stream's size rounded up
// to whole macroblocks (16 pixels).
#pragma once

#include "codecs/rvk_codec.h"

// "Quarn-Cirra Project RVK2 Decoder v1.6.1", capabilities decoder, input fragments.
extern const rvk_codec_iface_t rvk2_dx_iface;
