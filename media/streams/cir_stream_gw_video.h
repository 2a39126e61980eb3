// The video gateway streams between a standard RTP peer and the own RTP
// flavour:
//
// - W2Q video (`cir_stream_w2q_video_create`, log tag "S.W2QV"): standard
//   VP8 / H.264 RTP in, own flavour out. Each received RTP stream runs
//   through a receive context of its own ("rtp_decoder", "vid_depack" in
//   standard mode): one default context, or with simulcast one per SSRC whose
//   RID names a registered layer (matched without regard to case), at most
//   the layer count. The depacketized frames enter the stream's line:
//   "vid_bridge" (own flavour out), "rtp_sender" when the target attribute
//   has RTP enabled and "fec_sender" when it has FEC enabled. A picture-error
//   report (PEI) of the bridge or of the own-flavour receiver becomes
//   STREAM_REQUEST_KEYFRAME. Controls: 0x1001-0x1003 FEC parameters
//   (cir_stream_gw.h, the full key range; the caller waits for 0x1001 and
//   0x1002), 0x10001 orientation (CVO) element id, 0x10002 simulcast,
//   0x10003 / 0x10004 TX pause / resume, 0x1007 refused, 0x100A remote
//   restart.
// - Q2W video (`cir_stream_q2w_video_create`, log tag "S.Q2WV"): own flavour
//   in (through "fec_receiver" and "rtp_receiver" when the source attribute
//   enables them), "vid_depack" in own mode, "vid_bridge" (standard out),
//   "rtp_encoder", "retx_res" answering the peer's retransmission requests
//   from the packets it sent. The bridge's PEI leaves as
//   STREAM_REQUEST_SEND_SCP. Controls: 0x10001 key-frame request, 0x10002
//   CVO element id, 0x10003 retransmission packet lifetime (0 disables),
//   0x10004 retransmission request (count, then at most 16 sequence
//   numbers), 0x10005 replace the output by a CIR1 file, 0x1001-0x1003
//   refused, 0x1007 refused, 0x100A remote restart.
//
// Optional modules are made once and reused by later opens; an open fails
// (closing what it opened) when a module fails to open.
#pragma once

#include <cstdint>

#include "media/streams/cir_stream_gw.h"

// Controls of the W2Q video stream.
enum : uint32_t {
  CIR_STREAM_W2QV_CTRL_CVO = 0x10001,        // uint32 element id, 1..255
  CIR_STREAM_W2QV_CTRL_SIMULCAST = 0x10002,  // RID element id, a logged word, layer count, then per layer:
                                             // uint32 resolution class and a const char* RID
  CIR_STREAM_W2QV_CTRL_TX_PAUSE = 0x10003,
  CIR_STREAM_W2QV_CTRL_TX_RESUME = 0x10004,
};
// Controls of the Q2W video stream.
enum : uint32_t {
  CIR_STREAM_Q2WV_CTRL_REQ_KEYFRAME = 0x10001,  // the pack goes to the bridge unchanged
  CIR_STREAM_Q2WV_CTRL_CVO = 0x10002,           // uint32 element id
  CIR_STREAM_Q2WV_CTRL_ENABLE_RETX = 0x10003,   // uint32 packet lifetime in ms, 0 disables
  CIR_STREAM_Q2WV_CTRL_REQ_RETX = 0x10004,      // uint32 count, then count uint32 sequence numbers (16 bits)
  CIR_STREAM_Q2WV_CTRL_REPLACE = 0x10005,       // const char* path of a CIR1 file
};

enum : uint32_t { CIR_STREAM_GW_VIDEO_MAX_LAYERS = 5, CIR_STREAM_Q2WV_MAX_RETX = 16 };

// The new stream (one reference) or null. Q2W video takes its timestamp seed
// from the first 8-byte value of the creation pack (-1 without one).
cir_stream_t* cir_stream_w2q_video_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack);
cir_stream_t* cir_stream_q2w_video_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack);
