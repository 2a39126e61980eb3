// Inside the video gateway streams: their records and the W2Q receive
// context.
#pragma once

#include "media/format/cir_fmt.h"
#include "media/streams/cir_stream_gw_video.h"
#include "runtime/osm_hashmap.h"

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

typedef struct cir_stream_w2q_video {
  cir_stream_t base;
  cir_stream_gw_rstrm_ctx_t* dflt;  // "single"
  cir_module_t* bridge;
  cir_module_t* rtp_tx;  // made by the first open whose target enables RTP
  cir_module_t* fec_tx;  // made by the first open whose target enables FEC
  uint8_t simulcast;
  int32_t rid_id;  // below 1: not enabled
  uint32_t cvo_id;
  uint32_t layer_ids[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  char rids[CIR_STREAM_GW_VIDEO_MAX_LAYERS][72];
  uint32_t rid_lens[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  uint32_t res[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  uint32_t rates_kbps[CIR_STREAM_GW_VIDEO_MAX_LAYERS];
  int32_t layer_count;
  osm_hashmap_t* ctx_map;  // "rstrm_hashmap": SSRC -> context
  uint8_t tx_paused;
  char label[32];
} cir_stream_w2q_video_t;

typedef struct cir_stream_q2w_video {
  cir_stream_t base;
  cir_module_t* fec_rx;  // made by the first open whose source enables FEC
  cir_module_t* rtp_rx;  // made by the first open whose source enables RTP
  cir_module_t* depack;
  cir_module_t* bridge;
  cir_module_t* enc;
  cir_module_t* retx;
  int64_t seed;
  cir_fmt_t* reader;
  char label[64];
} cir_stream_q2w_video_t;
