// RVK3 H.264 encoder (profile AVC) over an asynchronous hardware H.264
// encoder transform of Media Foundation, loaded at run time from
// "mfplat.dll".
//
// Each encode call hands an I420 picture to the transform (as I420 or NV12)
// and returns at most one packet: a coded frame whose NAL units carry 4-byte
// big-endian lengths, an IDR frame preceded by the sequence and picture
// parameter sets. The transform runs at a nominal 20 frames/s; the encoder
// measures the real rate every 5 seconds and scales the bit rate to it.
// Controls: RVK_GET_LAST_ERROR, RVKE_SET_TARGET_BITRATE.
#pragma once

#include "codecs/rvk_codec.h"

// "OdunaCorp RVK3 AVC Encoder"
extern const rvk_codec_iface_t rvk3_avc_cx_iface;

// True when a usable hardware H.264 encoder transform exists: one whose name
// contains "Intel", on a default display adapter not described as
// "Intel(R) HD", that activates.
bool avc_codec_rvk3_cx_support(void);
