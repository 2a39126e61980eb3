// Inside the media stops: the stop record. The media line walks and relinks
// stops through it; other callers use the functions of cir_media_stop.h.
#pragma once

#include "media/core/cir_media_stop.h"
#include "media/streams/cir_unit.h"

struct cir_media_stop {
  cir_unit_t unit;     // interface "T.%s" (queues frames, takes SIGNAL) and output source
  cir_frame_t** ring;  // frame queue: a ring of `cap` slots, `count` from `head`
  uint32_t cap;
  uint32_t head;
  uint32_t count;
  osm_taskqueue_t* taskq;    // the owning line's queue (retained)
  osm_mempool_t* pack_pool;  // retained
  uint32_t rx_bytes;
  uint32_t tx_bytes;
  uint32_t rx_pkts;
  uint32_t tx_pkts;
  cir_module_t* module;  // fed by this stop, not retained; null for a line's last stop
  osm_list_t link;       // place in the line's stop list; owner = the stop
  uint8_t bypass;
  cir_media_stop_t* next;
};
