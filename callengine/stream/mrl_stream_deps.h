// What the call streams call of neighbours that land in their own modules:
// the media engine's stream factory and its audio streams' channel
// functions, declared here with their owners' signatures (the owners define
// them). The audio send and receive streams' functions and the call's data
// transport come from their own headers.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "runtime/osm_ova.h"

// A media-engine stream of the type and direction over the frame zone, or null.
cir_stream_t* cir_stream_factory_create_stream(cir_inst_t* cir, const char* name, uint32_t dir, uint32_t type,
                                               cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack);
// The same with the task-queue options (type 0 THREAD / 1 WORKQUEUE,
// priority 0 LOW / 1 DEFAULT / 2 HIGH) and the type's create pack or null.
cir_stream_t* cir_stream_factory_create_stream_with_queue_options(cir_inst_t* cir, const char* name, uint32_t dir,
                                                                  uint32_t type, cir_frame_zone_t* frame_zone,
                                                                  int32_t queue_type, int32_t priority,
                                                                  osm_ova_t* crte_pack);

// The mixing receive stream's channels. True when accepted.
bool cir_stream_audio_rx_mix_add_channel(cir_stream_t* stream, uint32_t chan_id);
bool cir_stream_audio_rx_mix_del_channel(cir_stream_t* stream, uint32_t chan_id);
// The mixing receive stream's channel controls: the focus channels of the
// automatic per-channel volume (count 0 clears it), a channel's mute and one
// source's volume (dB) in every channel or in one channel. True when accepted.
bool cir_stream_audio_rx_mix_set_focus_channel_list(cir_stream_t* stream, uint32_t count, const uint32_t* chan_ids);
bool cir_stream_audio_rx_mix_set_mute_channel(cir_stream_t* stream, uint32_t chan_id, bool mute);
bool cir_stream_audio_rx_mix_set_source_volume(cir_stream_t* stream, uint32_t srcid, float level, bool all_chans,
                                               uint32_t chan_id);

