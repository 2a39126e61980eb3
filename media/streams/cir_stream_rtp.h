// The RTP streams (stream type RTP) move media that is already coded,
// without decoding or encoding it (log tag "S.RTP"):
//
// - "S.R.TX" (`cir_stream_rtp_tx_create`) takes coded frames or layered video
//   packets and sends them as RTP. Line by the source attribute's media
//   type: VIDEO "vid_fltr" (off), "rtp_sender", "retx_res" (on); AUDIO "fdtx"
//   (off), "pack" (off), "rtp_sender", "retx_res" (off); other "rtp_sender";
//   each followed by "fec_sender" when the target attribute has FEC on.
// - "S.R.RX" (`cir_stream_rtp_rx_create`) takes RTP packets: line
//   "net_analyzer_rx", ["fec_receiver" when the source attribute has FEC on],
//   "rtp_receiver", "retx_req" (on) and, for AUDIO, "depack" (off).
//
// Optional modules are made by the first open that needs them and reused by
// later opens; every open rebuilds the line from them, so a line never holds
// a module twice. Controls are listed below; the parameter controls
// 0x1001 / 0x1002 / 0x1003 of the send stream carry a key (first value of
// the pack) that addresses the FEC sender (0x10001-0x1000B) or the
// retransmission responder (0x10014-0x10016). The send stream relays the
// responder's PRETXR (audio) and the receive stream the requester's RRR as
// STREAM_REQUEST_SEND_SCP. Everything runs on the stream's task queue except
// the mode-0 control 0x100A.
#pragma once

#include <cstdint>

#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream_priv.h"

// Send stream controls (pack contents in brackets).
enum : uint32_t {
  CIR_STREAM_RTP_TX_CTRL_ENABLE_VID_FLTR = 0x10001,   // [uint32 resolution class]
  CIR_STREAM_RTP_TX_CTRL_DISABLE_VID_FLTR = 0x10002,  // always -99
  CIR_STREAM_RTP_TX_CTRL_MODIFY_TARGET_RES = 0x10003,  // [uint32 resolution class]
  CIR_STREAM_RTP_TX_CTRL_VID_FLTR_BYPASS = 0x10004,   // [uint32 mode]
  CIR_STREAM_RTP_TX_CTRL_ENABLE_AUD_FDTX = 0x10005,
  CIR_STREAM_RTP_TX_CTRL_DISABLE_AUD_FDTX = 0x10006,
  CIR_STREAM_RTP_TX_CTRL_ENABLE_AUD_PACK = 0x10007,
  CIR_STREAM_RTP_TX_CTRL_DISABLE_AUD_PACK = 0x10008,
  CIR_STREAM_RTP_TX_CTRL_CHANGE_AUD_PTIME = 0x10009,  // [uint32 ms]
  CIR_STREAM_RTP_TX_CTRL_ENABLE_RETX_RES = 0x1000A,
  CIR_STREAM_RTP_TX_CTRL_DISABLE_RETX_RES = 0x1000B,
  CIR_STREAM_RTP_TX_CTRL_ENABLE_PERIODIC_RETX = 0x1000C,  // [uint32 interval ms, uint32 count]
  CIR_STREAM_RTP_TX_CTRL_DISABLE_PERIODIC_RETX = 0x1000D,
};

// Parameter keys of the send stream beyond the FEC keys of cir_stream_gw.h.
enum : uint32_t {
  CIR_STREAM_RTP_TX_KEY_FEC_AUDIO_SIGNAL = 0x1000B,    // none; AUDIO sources only
  CIR_STREAM_RTP_TX_KEY_RETRANS_DIRECT = 0x10014,      // int32: 0 or less resends directly
  CIR_STREAM_RTP_TX_KEY_MAX_PKT_KEEP_DUR_MS = 0x10015,  // uint32
  CIR_STREAM_RTP_TX_KEY_MAX_PKT_KEEP_CNT = 0x10016,     // uint32
};

// Receive stream controls.
enum : uint32_t {
  CIR_STREAM_RTP_RX_CTRL_ENABLE_AUD_DEPACK = 0x10001,
  CIR_STREAM_RTP_RX_CTRL_DISABLE_AUD_DEPACK = 0x10002,
  CIR_STREAM_RTP_RX_CTRL_ENABLE_RETX_REQ = 0x10003,   // the pack goes to the requester's 0x1101
  CIR_STREAM_RTP_RX_CTRL_DISABLE_RETX_REQ = 0x10004,  // the pack goes to the requester's 0x1102
};

// Statistics records of the streams (control 0x1007, stop).
typedef struct cir_stream_rtp_tx_stat {
  cir_stream_stat_t common;
  cir_stat_rtp_tx_t rtp;
  cir_stat_fec_tx_t fec;
} cir_stream_rtp_tx_stat_t;

typedef struct cir_stream_rtp_rx_stat {
  cir_stream_stat_t common;
  cir_stat_rtp_rx_t rtp;
  cir_stat_fec_rx_t fec;
} cir_stream_rtp_rx_stat_t;

// A new stream (one reference) on the task queue (an engine task queue), or
// null; the frame zone is required ("This stream should be set frame_zone by
// user"). `ignored` is not read; the creation pack goes to the stream base.
cir_stream_t* cir_stream_rtp_tx_create(void* ignored, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                       cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack);
cir_stream_t* cir_stream_rtp_rx_create(void* ignored, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                       cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack);
