// RVK1: the interface tables of libvpx's own VP8 encoder and decoder.
//
// Each RVK1 context opens one libvpx VP8 context inside its private data and
// forwards encoding, decoding, coded data, pictures and the VP8 controls to it
// through libvpx's public API. Post-processing (control 3) answers 4.
#pragma once

#include "codecs/rvk_codec.h"

// "WebM Project VP8 Encoder v1.6.1", capabilities encoder, PSNR, output partitions.
extern const rvk_codec_iface_t rvk1_cx_iface;
// "WebM Project VP8 Decoder v1.6.1", capabilities decoder, input fragments.
extern const rvk_codec_iface_t rvk1_dx_iface;
