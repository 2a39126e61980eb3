// The audio gateway streams between a standard RTP peer and the own RTP
// flavour (log tag "S.W2QA" for both):
//
// - W2Q audio (`cir_stream_w2q_audio_create`): standard Opus RTP in, TQA2
//   out. Line: "rtp_decoder", "aud_bridge" (the gateway depacketizer reads
//   each packet's RFC 6464 level and voice class, the TQA2 "pack" node packs),
//   "rtp_sender" and, when the target attribute has FEC enabled,
//   "fec_sender". Controls: 0x1001 / 0x1002 / 0x1003 the FEC parameters
//   (cir_stream_gw.h; the caller waits for all three: 0x1001 and 0x1002 run
//   on the stream's queue like the rest), 0x10001 the audio-level element id,
//   0x1009 the own VSD element on or off, 0x1007 refused, 0x100A remote
//   restart.
// - Q2W audio (`cir_stream_q2w_audio_create`): TQA2 in, standard Opus RTP
//   out with the RFC 6464 level in a two-byte header extension. Line:
//   "fec_receiver" (when the source attribute has FEC enabled), "rtp_receiver",
//   "aud_bridge", "rtp_encoder". Controls: 0x10001, 0x1007, 0x100A.
//
// Every module is made once: the optional ones on the first open that needs
// them, reused by later opens; an open fails (closing what it opened) when a
// module fails to open. SSRC and payload type of the packets that leave are
// the target attribute's. Statistics are not kept (cir_stream_gw.h).
#pragma once

#include <cstdint>

#include "media/streams/cir_stream_gw.h"

// Controls of the audio gateway streams.
enum : uint32_t {
  CIR_STREAM_GW_AUDIO_CTRL_ALI = 0x10001,  // pack: uint32 element id, 1..255
};

// The new stream (one reference) or null. The creation pack is passed to
// the stream base by Q2W audio and not read by W2Q audio.
cir_stream_t* cir_stream_w2q_audio_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack);
cir_stream_t* cir_stream_q2w_audio_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack);
