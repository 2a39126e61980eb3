// Creation by direction; runs on the caller's thread.
#include "media/streams/cir_stream_create_by_dir.h"

#include "media/core/cir_types.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "media/streams/cir_stream_presentation.h"
#include "media/streams/cir_stream_video_rx.h"
#include "media/streams/cir_stream_video_tx.h"
#include "runtime/osm_log.h"

// Each creator compares the direction with RX and then TX, hands the matching creator its
// arguments as they came, and returns that result. The creation pack is the one argument that goes
// to a single side: the audio send creator gets it, the audio receive creator has no parameter for
// it. Any other direction logs the number and yields null, with nothing made that would need
// releasing.
cir_stream_t* cir_stream_audio_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                      uint32_t direction, cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack) {
  if (direction == CIR_DIRECTION_RX) return cir_stream_audio_rx_create(ctx, name, zone, taskq, frame_zone);
  if (direction == CIR_DIRECTION_TX) return cir_stream_audio_tx_create(ctx, name, zone, taskq, frame_zone, crte_pack);
  OSM_LOG(OSM_LOG_MIN, "S.A", "failed to create normal audio stream [invalid direction:%d]",
          static_cast<int>(direction));
  return nullptr;
}

cir_stream_t* cir_stream_video_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                      uint32_t direction, cir_frame_zone_t* frame_zone) {
  // A null name is passed on as null; only the log call below replaces it.
  if (direction == CIR_DIRECTION_RX) return cir_stream_video_rx_create(ctx, name, zone, taskq, frame_zone);
  if (direction == CIR_DIRECTION_TX) return cir_stream_video_tx_create(ctx, name, zone, taskq, frame_zone);
  // The stream name is the log tag here, unlike the fixed tag of the audio creator, so a null name
  // becomes an empty tag.
  OSM_LOG(OSM_LOG_MIN, name ? name : "", "failed to create normal video stream [invalid direction:%d]",
          static_cast<int>(direction));
  return nullptr;
}

cir_stream_t* cir_stream_presentation_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                             uint32_t direction, cir_frame_zone_t* frame_zone) {
  if (direction == CIR_DIRECTION_RX) return cir_stream_presentation_rx_create(ctx, name, zone, taskq, frame_zone);
  if (direction == CIR_DIRECTION_TX) return cir_stream_presentation_tx_create(ctx, name, zone, taskq, frame_zone);
  OSM_LOG(OSM_LOG_MIN, name ? name : "", "failed to create normal presentation stream [invalid direction:%d]",
          static_cast<int>(direction));
  return nullptr;
}
