// What the call streams call of neighbours that land in their own modules:
// the media engine's stream factory, declared here with its owner's
// signature (the owner defines it). The audio send, receive and receive
// mixer streams' functions and the call's data transport come from their
// own headers.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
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


