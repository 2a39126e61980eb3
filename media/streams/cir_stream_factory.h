// The stream factory: the single entry through which the call engine makes
// media-engine streams. Each stream gets its own memory zone and task queue,
// both named after the stream, on the queue kind its type needs:
//
//   NORMAL_AUDIO, NORMAL_AUDIO_RX_MIX          THREAD     HIGH
//   NORMAL_VIDEO, PRESENTATION_VIDEO           WORKQUEUE  DEFAULT
//   RTP and the four gateway types             THREAD     DEFAULT
//
// The stream keeps its own references to both; the factory drops its own
// before returning. Log tag "S.FACT".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/streams/cir_stream.h"
#include "runtime/osm_ova.h"

// A media-engine stream of the type (1..9) and direction over the frame zone
// (null: the stream makes its own), or null. The context value is handed to
// the creators unchanged; the creation pack reaches only the NORMAL_AUDIO
// and RTP creators. Runs on the caller's thread.
extern "C" cir_stream_t* cir_stream_factory_create_stream(cir_inst_t* cir, const char* name, uint32_t dir,
                                                          uint32_t type, cir_frame_zone_t* frame_zone,
                                                          osm_ova_t* crte_pack);
// The same with the caller's task-queue options (type 0 THREAD / 1
// WORKQUEUE, priority 0 LOW / 1 DEFAULT / 2 HIGH).
cir_stream_t* cir_stream_factory_create_stream_with_queue_options(cir_inst_t* cir, const char* name, uint32_t dir,
                                                                  uint32_t type, cir_frame_zone_t* frame_zone,
                                                                  int32_t queue_type, int32_t priority,
                                                                  osm_ova_t* crte_pack);
