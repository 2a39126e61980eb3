// Inside the media lines: the line record. The module framework walks the
// stops through it for the list transitions; other callers use the
// functions of cir_media_line.h.
#pragma once

#include "media/core/cir_media_line.h"
#include "media/core/cir_media_stop_int.h"
#include "media/streams/cir_unit.h"

struct cir_media_line {
  cir_unit_t unit;           // interface "LN.%s" (runs the line) and the line's output source
  osm_taskqueue_t* taskq;    // retained
  cir_frame_zone_t* zone;    // retained: duplicates of frames without a pool buffer
  osm_mempool_t* pack_pool;  // retained
  osm_list_t stops;          // cir_media_stop_t, head first; each holds one line reference
  uint8_t built;
  uint8_t started;
  uint32_t ssrc;
};

inline cir_media_stop_t* cir_media_line_stop_of(osm_list_t* link) {
  return static_cast<cir_media_stop_t*>(link->owner);
}
