// The video send stream (stream type NORMAL_VIDEO, direction TX; log tag
// "S.V.TX"): raw I420 images run on the stream's task queue through the
// video encoder flow, the RTP sender flow, the retransmission responder and
// the FEC sender flow and leave as RTP frames through the stream's output.
//
// The encoder is driven by encoding values that the call engine sets one by
// one (control 0x1001, on the caller's thread) and then applies together
// (control 0x1004, on the stream's queue). The set values wait in a pending
// record, the applied ones in a second record of the same layout; a lock
// over the pending record keeps an apply from seeing half of a set. Every
// apply sends all applied encoding options to the encoder.
//
// Open takes (input attributes, output attributes); the modules open with
// the output attributes. Module events are subscribed with the stream as
// their owner while it is open: a stream is closed before its owner lets it
// go.
#pragma once

#include <cstdint>

#include "media/core/cir_types.h"
#include "media/flows/cir_stat_vid.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_taskqueue.h"

// Keys of the set control (0x1001); the pack holds the key, then the value.
enum : uint32_t {
  CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE = 0x100001,  // kbps
  CIR_STREAM_VIDEO_TX_KEY_MAX_FRAMERATE = 0x100002,
  CIR_STREAM_VIDEO_TX_KEY_MAX_RESOLUTION_TYPE = 0x100003,
  CIR_STREAM_VIDEO_TX_KEY_MAX_LAYER_NUM = 0x100004,
  CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL = 0x100005,  // stored as temporal-layer mode 3 or 0
  CIR_STREAM_VIDEO_TX_KEY_QA_TOOLS = 0x100006,
  CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MAX_INTV = 0x100007,  // ms
  CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MIN_INTV = 0x100008,  // ms
  CIR_STREAM_VIDEO_TX_KEY_ENABLE_THUMB = 0x100009,
  CIR_STREAM_VIDEO_TX_KEY_ENABLE_SCENE_AFPS = 0x10000A,
  CIR_STREAM_VIDEO_TX_KEY_ENABLE_SIMULCAST = 0x10000B,
  CIR_STREAM_VIDEO_TX_KEY_DISABLE_ADAPTIVE_RES = 0x10000C,
  CIR_STREAM_VIDEO_TX_KEY_LAYERS = 0x10000D,      // count (at most 5), then count pairs (class, codec)
  CIR_STREAM_VIDEO_TX_KEY_CLASS_BITRATES = 0x10000F,  // pointer to 5 int32 kbps, copied
};

// Keys of the get control (0x1002); output pointers follow the key.
enum : uint32_t {
  CIR_STREAM_VIDEO_TX_KEY_GET_REQUIRED_BITRATE = 0x10000E,  // int32*
  CIR_STREAM_VIDEO_TX_KEY_GET_ENCODER_BITRATE = 0x100010,   // int32*
  CIR_STREAM_VIDEO_TX_KEY_GET_FEC_STATE = 0x100028,         // int32* protecting, float* redundancy
};

// Keys of the modify control (0x1003).
enum : uint32_t {
  CIR_STREAM_VIDEO_TX_KEY_FEC_LOSS_RT = 0x100021,      // double
  CIR_STREAM_VIDEO_TX_KEY_FEC_LOSSRT_TH_HI = 0x100022,  // double
  CIR_STREAM_VIDEO_TX_KEY_FEC_LOSSRT_TH_LO = 0x100023,  // double
  CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS = 0x100024,
  CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_END = 0x100025,  // no value
  CIR_STREAM_VIDEO_TX_KEY_FEC_SB_LATENCY_HI = 0x100026,
  CIR_STREAM_VIDEO_TX_KEY_FEC_SB_LATENCY_LO = 0x100027,
  CIR_STREAM_VIDEO_TX_KEY_FEC_BYPASS = 0x100029,
  CIR_STREAM_VIDEO_TX_KEY_RETX_DIRECT = 0x100041,  // value <= 0 sends retrans_direct 1
  CIR_STREAM_VIDEO_TX_KEY_RETX_KEEP_DUR_MS = 0x100042,
  CIR_STREAM_VIDEO_TX_KEY_RETX_KEEP_CNT = 0x100043,
};

enum : int32_t {
  CIR_STREAM_VIDEO_TX_MAX_LAYERS = 5,
  CIR_STREAM_VIDEO_TX_CLASSES = 5,
};

// Pending and applied encoding values share this layout. In the pending
// copy bit n of `mask` is set when key 0x100000 + n was stored.
typedef struct cir_stream_video_tx_enc {
  uint32_t mask;
  int32_t target_kbps;
  int32_t max_fps;
  int32_t max_resolution_type;  // cir_resolution_type_e
  int32_t max_layers;
  int32_t tl_mode;
  int32_t qa_tools;
  int32_t keyframe_max_intv_ms;
  int32_t keyframe_min_intv_ms;
  int32_t enable_thumb;
  int32_t enable_scene_afps;
  int32_t enable_simulcast;
  int32_t disable_adaptive_res;
  int32_t layer_count;
  int32_t layers[CIR_STREAM_VIDEO_TX_MAX_LAYERS][2];  // (resolution class, codec)
  int32_t class_kbps[CIR_STREAM_VIDEO_TX_CLASSES];    // THUMBNAIL .. 4K
} cir_stream_video_tx_enc_t;

// The statistics record of the stream (control 0x1007, stop).
typedef struct cir_stream_video_tx_stat {
  cir_stream_stat_t common;
  cir_stat_rtp_tx_t rtp;
  cir_stat_fec_tx_t fec;
  cir_stat_vid_tx_t vid;
} cir_stream_video_tx_stat_t;

// A new video send stream on the task queue (an engine task queue), or null.
// `ignored` is not read.
cir_stream_t* cir_stream_video_tx_create(void* ignored, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                         cir_frame_zone_t* frame_zone);

// Fills the input (raw) and output (encoded) attribute records of an open
// from the stream's records; either may be null. The output's class is the
// optimal one for the target bitrate, the frame rate and the maximum class;
// a FEC payload type of 0 leaves FEC off, else FEC is on with source block
// 3 x 3. A key must be at most 31 bytes ("Invalid key size"). The applied
// maximum class, frame rate and target bitrate take the given values. False
// for no stream or a bad key.
bool cir_stream_video_tx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t in_codec, uint32_t out_codec,
                                   uint32_t codec_opt, uint32_t target_kbps, uint32_t max_fps,
                                   uint32_t max_resolution_type, uint32_t pt, uint32_t fec_pt, uint32_t crypto_type,
                                   const uint8_t* key, uint32_t key_len, cir_media_attr_t* in_attr,
                                   cir_media_attr_t* out_attr);
// The FEC source block of output attributes whose FEC is on; a side of 0 is
// refused.
void cir_stream_video_tx_make_fec_sbsize(cir_fec_attr_t* fec, uint32_t width, uint32_t height);
// The RTP sender's transport method: tm 1 with a tagged channel id, else 0;
// as cir_stream_audio_tx_set_ch_info otherwise.
bool cir_stream_video_tx_set_ch_info(cir_stream_t* stream, uint32_t tagged_chan_id, bool has_chan_id,
                                     uint32_t chan_id);

// Copies of the two encoding records (under the lock for the pending one);
// false for a null stream.
bool cir_stream_video_tx_get_enc_values(cir_stream_t* stream, cir_stream_video_tx_enc_t* pending,
                                        cir_stream_video_tx_enc_t* applied);
