// The presentation streams (stream type PRESENTATION_VIDEO) carry screen
// sharing (log tag "S.PT"):
//
// - "S.P.TX" (`cir_stream_presentation_tx_create`): raw screen frames through
//   the "presentation_encoder" flow, which encodes and sends them. Encoder
//   parameters are set (control 0x1001, pending) and then applied together
//   (0x1004), which always pushes the applied target bit rate and key-frame
//   interval to the encoder.
// - "S.P.RX" (`cir_stream_presentation_rx_create`): received packets through
//   the presentation frame-sync buffer "nd_pt_fsb" and the
//   "presentation_decoder" flow.
//
// Both write their attribute defaults at creation and again at close. The
// make-attribute functions build the source and target attribute records of
// an open from the stream's own; they read the stream and write its applied
// bit rate in a task on the stream's queue while the caller waits (inline on
// that queue). Operations and controls run on the stream's task queue,
// except 0x100A (caller's thread).
#pragma once

#include <cstdint>

#include "media/flows/cir_stat_vid.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream_priv.h"

// Send stream parameter keys (control 0x1001: key, uint32 value).
enum : uint32_t {
  CIR_STREAM_PT_TX_KEY_TARGET_BITRATE = 0x100001,  // kbps
  CIR_STREAM_PT_TX_KEY_QA_TOOLS = 0x100002,
  CIR_STREAM_PT_TX_KEY_KFRAME_INTV_MS = 0x100003,
};

// Receive stream control: the frame-sync buffer's buffering time
// (uint32 ms).
enum : uint32_t { CIR_STREAM_PT_RX_CTRL_CHANGE_BUFF_TIME = 0x100001 };

// Defaults at creation.
enum : int32_t {
  CIR_STREAM_PT_DEFAULT_KBPS = 800,
  CIR_STREAM_PT_DEFAULT_KFRAME_INTV_MS = 2000,
  CIR_STREAM_PT_DEFAULT_FPS = 15,
  CIR_STREAM_PT_DEFAULT_PT = 108,
};

typedef struct cir_stream_presentation_tx_stat {
  cir_stream_stat_t common;
  cir_stat_vid_tx_t vid;
} cir_stream_presentation_tx_stat_t;

typedef struct cir_stream_presentation_rx_stat {
  cir_stream_stat_t common;
  cir_stat_rtp_rx_t rtp;  // left as the statistics object was made
  cir_stat_fec_rx_t fec;  // left as the statistics object was made
  cir_stat_vid_rx_t vid;
  cir_stat_pt_fsb_t fsb;
} cir_stream_presentation_rx_stat_t;

// New streams (one reference) on the task queue (an engine task queue), or
// null with "Failed to create stream". `ignored` is not read; a null frame
// zone gives the stream its own.
cir_stream_t* cir_stream_presentation_tx_create(void* ignored, const char* name, osm_zone_t* zone,
                                                osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone);
cir_stream_t* cir_stream_presentation_rx_create(void* ignored, const char* name, osm_zone_t* zone,
                                                osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone);

// The send stream's records of an open (either output may be null). The
// target's class is the optimal one for the bit rate, frame rate and maximum
// class; a FEC payload type of 0 leaves FEC off, else FEC is on with sizes
// 3 x 3; a non-NULL suite takes the key, which must be at most 31 bytes.
// The stream's applied target bit rate becomes `target_kbps`. False, with
// nothing written, for a null stream ("Invalid stream") or a longer key
// ("Invalid key size").
bool cir_stream_presentation_tx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t src_codec,
                                          uint32_t tgt_codec, uint32_t target_kbps, uint32_t fps,
                                          uint32_t max_resolution_type, uint8_t pt, uint8_t fec_pt,
                                          uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                          cir_media_attr_t* src_attr, cir_media_attr_t* tgt_attr);
// The receive stream's records: the source with RTP on at 90 kHz, the
// payload types (the FEC enabled flag as the stream's), the suite and key;
// the target raw I420 without RTP. Same failures as above.
bool cir_stream_presentation_rx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t src_codec, uint8_t pt,
                                          uint8_t fec_pt, uint32_t crypto_type, const uint8_t* key,
                                          uint32_t key_len, cir_media_attr_t* src_attr,
                                          cir_media_attr_t* tgt_attr);
