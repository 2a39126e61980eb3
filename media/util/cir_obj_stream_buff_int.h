// Inside the object stream buffer: its record and destroy function. Callers
// hold buffer pointers and use the functions of cir_obj_stream_buff.h; the
// module (and its tests) include this header.
#pragma once

#include "media/util/cir_obj_stream_buff.h"

struct cir_obj_stream_buff {
  osm_obj_t obj;        // label = name; parent = the zone
  osm_zone_t* zone;
  osm_list_t slots;     // head = oldest
  int32_t slot_count;
  int32_t obj_count;
  int64_t max_ts;       // -1 at creation and after reset
  int64_t last_pop_ts;  // -1 at creation and after reset
  int32_t timestamp_resolution;
};

// Destroy function of the record; not called directly.
void cir_obj_stream_buff_obj_release(void* osb);
