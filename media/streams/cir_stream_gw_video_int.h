// Inside the video gateway streams: their records and the W2Q receive
// context.
#pragma once

#include "media/format/cir_fmt.h"
#include "media/streams/cir_stream_gw_video.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_obj.h"

// One received RTP stream of a W2Q video stream: its own line of RTP decoder
// and standard-mode depacketizer, bound to its SSRC (a runtime object; the
// destroy step releases the line and the two modules).
typedef struct cir_stream_gw_rstrm_ctx {
  osm_obj_t obj;
  uint32_t ssrc;
  char name[72];
  cir_module_t* dec;
  cir_module_t* depack;
  int64_t rate_ref_ns;  // media time of the last rate hint; 0 = none yet
  cir_media_line_t* line;
} cir_stream_gw_rstrm_ctx_t;

// Gives back a context reference the stream holds.
inline void cir_stream_gw_rstrm_ctx_release(cir_stream_gw_rstrm_ctx_t* c) { osm_obj_release_default(c); }

typedef struct cir_stream_w2q_video {
  cir_stream_t base;
  osm_obj_member<cir_stream_gw_rstrm_ctx_t, cir_stream_gw_rstrm_ctx_release> dflt;  // "single"
  cir_stream_gw_module_ref bridge;
  cir_stream_gw_module_ref rtp_tx;  // made by the first open whose target enables RTP
  cir_stream_gw_module_ref fec_tx;  // made by the first open whose target enables FEC
  uint8_t simulcast;
  int32_t rid_id;  // below 1: not enabled
  uint32_t cvo_id;
  uint32_t layer_ids[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  char rids[CIR_STREAM_GW_VIDEO_MAX_LAYERS][72];
  uint32_t rid_lens[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  uint32_t res[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  uint32_t rates_kbps[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  int32_t layer_count;
  osm_obj_member<osm_hashmap_t, osm_hashmap_release> ctx_map;  // "rstrm_hashmap": SSRC -> context
  uint8_t tx_paused;
  char label[32];
} cir_stream_w2q_video_t;

typedef struct cir_stream_q2w_video {
  cir_stream_t base;
  cir_stream_gw_module_ref fec_rx;  // made by the first open whose source enables FEC
  cir_stream_gw_module_ref rtp_rx;  // made by the first open whose source enables RTP
  cir_stream_gw_module_ref depack;
  cir_stream_gw_module_ref bridge;
  cir_stream_gw_module_ref enc;
  cir_stream_gw_module_ref retx;
  int64_t seed;
  osm_obj_member<cir_fmt_t, cir_fmt_release> reader;
  char label[64];
} cir_stream_q2w_video_t;
