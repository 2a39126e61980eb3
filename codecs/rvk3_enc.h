// RVK3 temporal-layer VP8 encoder (profile VP8 and every profile other than
// AVC, SVC_SW and SVC_HW).
//
// One VP8 encoder of libvpx codes one spatial layer with a fixed temporal
// pattern chosen by the configuration's temporal_layering_mode ("0101",
// "011", "0212A", "0212B", "022122", or none): the pattern fixes the temporal
// layer, the references and the reference updates of every frame position
// and the split of the target bitrate over the layers, so that a forwarding
// server can drop the upper layers' frames and the rest still decode exactly
// as before. Each encode call hands out custom packets (VPX_CODEC_CUSTOM_PKT)
// carrying an rvk_codec_frame_pkt_t, a skip packet (flags 0x1000000) when the
// low-bitrate frame skipper drops the picture, and, when opened with PSNR
// output, a quality packet (VPX_CODEC_PSNR_PKT with rvk_codec_psnr_pkt_t)
// ahead of each frame packet.
//
// With `layer_header` set, every VP8 frame is preceded by a 3-byte layer
// header: byte 0 bits 7-6 spatial layer id, bits 5-4 scale step, bit 3 always
// set, bit 2 golden reference used, bits 1-0 size bits 1-0; byte 1 size bits
// 9-2; byte 2 size bits 17-10; the size counts the header.
//
// The configuration must have kf_mode VPX_KF_DISABLED: key frames are
// requested per frame (VPX_EFLAG_FORCE_KF).
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 Encoder v1.6.1", capabilities encoder, PSNR, output
// partitions.
extern const rvk_codec_iface_t rvk3_cx_iface;
