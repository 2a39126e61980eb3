// Creation of the normal audio, video and presentation streams by
// direction, for the stream factory: direction 1 (TX) makes the send stream,
// 2 (RX) the receive stream, any other direction nothing (logged). A module
// of its own, so that a program that links the presentation streams does
// not pull in the audio streams.
#pragma once

#include <cstdint>

#include "media/streams/cir_stream_priv.h"

// The stream (one reference) or null. The creation pack reaches only the
// audio send stream.
cir_stream_t* cir_stream_audio_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                      uint32_t direction, cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack);
cir_stream_t* cir_stream_video_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                      uint32_t direction, cir_frame_zone_t* frame_zone);
cir_stream_t* cir_stream_presentation_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                             uint32_t direction, cir_frame_zone_t* frame_zone);
