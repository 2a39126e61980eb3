// Inside the frame stream buffer: its record and destroy function. Callers
// hold buffer pointers and use the functions of cir_frame_stream_buff.h; the
// module (and its tests) include this header.
#pragma once

#include "media/util/cir_frame_stream_buff.h"

struct cir_frame_stream_buff {
  osm_obj_t obj;            // label = name cut to 15
  osm_zone_t* zone;         // retained with owner "FSB", may be null
  osm_list_t slots;         // head = oldest slot
  int32_t slot_count;
  int32_t frame_count;
  int64_t max_ts;           // newest slot appended at the tail; -1 when none
  int64_t last_pop_ts;      // -1 at creation and after reset
  int32_t rtpts_resolution; // Hz; inserts are refused while 0
  bool allow_past_frame;
};

// Destroy function of the record; not called directly.
void cir_frame_stream_buff_obj_release(void* fsb);
