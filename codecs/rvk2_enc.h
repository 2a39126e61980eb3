// RVK2 multi-resolution encoder: one source picture is encoded at up to three
// resolutions at once (each layer half the width and height of the next one
// up, each with its own share of the target bitrate), and the VP8 frames of
// all layers of one picture come out as ONE compressed frame of layer chunks.
//
// Layer chunk: a 4-byte header, then the layer's VP8 frame. Byte 0: bit 0
// golden reference used, bit 2 key frame, bits 3-5 layer id, bit 6 upper
// layer (id above 1); bytes 1-3 the chunk length, 24-bit big-endian,
// counting the header. Layers follow one another, lowest resolution first.
//
// The encoder stands on libvpx's public multi-resolution VP8 mode: one VP8
// context per layer, the lowest resolution coded first; layer inputs are
// scaled with libyuv's linear filter. Per-frame controls of the VP8 set (1, 2,
// 8, 9, 11, 27) take a layer number, counted from 1 (the lowest resolution),
// as an extra last argument; a layer that the encoder does not have answers
// 8. One encode call yields exactly one aggregate packet from
// rvk_codec_get_cx_data (of size 0 when nothing was coded); callers take one
// packet per encode call.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp. RVK2 Encoder v1.6.1", capabilities encoder, PSNR, output partitions.
extern const rvk_codec_iface_t rvk2_cx_iface;
