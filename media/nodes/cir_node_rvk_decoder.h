// Video decoder node "rvk_decoder": turns received RTP frames of the
// in-house video codec family (each payload led by an RVK3 payload
// descriptor) back into raw I420 frames. It keeps two reassembly contexts
// (cir_rvk_defrag.h), one for the main stream and one for the thumbnail
// stream of the layered codec types, and two decoders through the codec
// front end (codecs/rvk_codec.h): the main one of the stream's codec type
// and a thumbnail one (RVK3, VP8 profile). A picture that cannot be
// reassembled or decoded is reported to the sender as a PEI feedback message
// (PSFB, FMT 16) in the event FBM_PEI, delivered synchronously with a data
// object "rvk" of 1600 bytes; the same picture id is reported once.
// Statistics are logged every 2000 ms and at stop; getstat fills
// cir_node_vid_decoder_stat_t.
//
// Output frames carry width, height, rotation code, user data (up to 64
// bytes), picture id, key-frame byte and the picture's RTP timestamp;
// signal frames pass unchanged (REMOTE_RESTARTED first resets both
// contexts). Everything runs on the module's work queue. Registered by
// cir_node_rvk_decoder_register (media/core/cir_mod_defaults.h). Log tag
// "N.RVKDX".
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"
#include "media/nodes/cir_rvk_stat.h"
#include "media/streams/cir_stat_rec.h"

// The record getstat fills: kind 3 (video decoder), the current decoding
// fps, the statistics duration, the decoder statistics and the resolution
// slots.
enum : int32_t { CIR_NODE_STAT_KIND_VID_DECODER = 3 };

typedef struct cir_node_vid_decoder_stat {
  int32_t kind;  // CIR_NODE_STAT_KIND_VID_DECODER, written by getstat
  float fps;
  int64_t duration_ms;
  cir_stat_vid_decoder_t rec;
  cir_stat_vid_resolution_t res[CIR_RVK_STAT_RES_SLOTS];
} cir_node_vid_decoder_stat_t;
