// What the media sets call of their neighbours in the call engine: the call
// streams (the stream base, callengine/stream/, and the audio, video and
// presentation kinds), the
// call's media channel, the STRM_CTRL media commands and the offer/answer
// builder's codec-version reader. Declared here with their owners'
// signatures (the media commands in their owner's header); the owners define
// them.
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/lumo/qrn_lumo_channel.h"

typedef struct mrl_call_mchan mrl_call_mchan_t;
typedef struct mrl_call_mcmmd mrl_call_mcmmd_t;

// A received video or presentation frame of a receive stream (the kind's
// frame record, valid during the call): mrl_stream_recv_frame_cb of
// callengine/stream/mrl_stream_vrecv.h, included with the kinds below.

// ---- call streams: the kinds ---------------------------------------------------

// Audio: (create record, maximum bandwidth, codec complexity, noise-suppressor
// type, variant: 2 receive mix).
mrl_stream_t* mrl_stream_audio_create(mrl_stream_param_t* param, uint32_t max_bw, int32_t complexity,
                                      uint32_t ns_type, uint32_t variant);
void mrl_stream_audio_pair(mrl_stream_t* tx, mrl_stream_t* rx);
// Flags: bit 0 the send stream's loudness changed, bit 1 the receive stream's.
bool mrl_stream_audio_vqe_notify_hw_loudness(mrl_stream_t* tx, mrl_stream_t* rx, uint32_t flags,
                                             uint32_t loudness, bool reset);
// Video and presentation: the kinds' own headers.
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/stream/mrl_stream_presn.h"

// ---- the call's media channel ---------------------------------------------------

// A media-channel data request: kind 2 carries a media-command packet.
typedef struct mrl_call_mchan_data_req {
  uint32_t kind;
  const uint8_t* data;
  uint32_t len;
} mrl_call_mchan_data_req_t;

// One entry of a channel-change request.
typedef struct mrl_call_mchan_ch_chg_ent {
  uint32_t srcid;
  uint32_t chan;
  uint32_t op;  // 1 add, 2 remove
} mrl_call_mchan_ch_chg_ent_t;

typedef struct mrl_call_mchan_ch_chg_req {
  mrl_call_mchan_ch_chg_ent_t ent[2];
} mrl_call_mchan_ch_chg_req_t;

bool mrl_call_mchan_retain(mrl_call_mchan_t* mchan);
void mrl_call_mchan_release(mrl_call_mchan_t* mchan);
// The channel in use (relay, multiplex or peer to peer), not retained; null without.
qrn_lumo_channel_t* mrl_call_mchan_get_lumo_channel(mrl_call_mchan_t* mchan);
// Run on the call's work queue. The request id (> 0); 0 when the request
// could not be sent or an argument is missing; -3 without a current channel
// or before the path is established.
int32_t mrl_call_mchan_send_data_req(mrl_call_mchan_t* mchan, const mrl_call_mchan_data_req_t* req);
// The request id (> 0); -1 for a missing argument, -2 without the primary
// channel, -100 when the request could not be sent.
int32_t mrl_call_mchan_send_ch_chg_req(mrl_call_mchan_t* mchan, const mrl_call_mchan_ch_chg_req_t* req);

// ---- STRM_CTRL media commands -------------------------------------------------

// Call control's media commands, with their enumerations.
#include "callengine/call/mrl_call_mcmmd.h"

// ---- offer/answer builder ----------------------------------------------------------

// Bit flags of the session's video codec versions (index -1: entity level).
uint32_t mrl_halden_get_vid_codec_ver(hld_entity_t* entity, int index);
