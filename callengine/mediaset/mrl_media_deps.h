// What the media sets call of their neighbours in the call engine: the call
// streams (the stream base, callengine/stream/, and the audio, video and
// presentation kinds), the
// call's media channel, the STRM_CTRL media commands and the offer/answer
// builder's codec-version reader. Declared here with their owners'
// signatures (the media channel and the media commands in their owners'
// headers); the owners define them.
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/lumo/qrn_lumo_channel.h"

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

// Its data and channel-change requests: callengine/call/mrl_call_mchan.h.
#include "callengine/call/mrl_call_mchan.h"

// ---- STRM_CTRL media commands -------------------------------------------------

// Call control's media commands, with their enumerations.
#include "callengine/call/mrl_call_mcmmd.h"

// ---- offer/answer builder ----------------------------------------------------------

// Bit flags of the session's video codec versions (index -1: entity level).
uint32_t mrl_halden_get_vid_codec_ver(hld_entity_t* entity, int index);
