// Rate-control frame buffer: carries media frames from the threads that send
// or receive them to an agent's task queue. Frames are filed per SSRC into
// buckets (SSRC modulo the bucket count), each with its own spin lock and
// entry pool, so streams rarely contend. Put runs on media threads; fetch,
// release and clear on the agent's queue. Log tag "RC_FB".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"

typedef struct cir_rc_frame_buff cir_rc_frame_buff_t;

// One filed frame; `link` hangs it in a bucket or in a fetched list.
typedef struct cir_rc_frame_buff_entry {
  cir_frame_t* frame;  // retained
  int64_t value;       // given by the caller (a time)
  osm_list_t link;     // owner = this entry
} cir_rc_frame_buff_entry_t;

cir_rc_frame_buff_t* cir_rc_frame_buff_create(osm_zone_t* zone, const char* label, uint32_t bucket_count,
                                              uint32_t init_elem_cnt);
void cir_rc_frame_buff_put_frame(cir_rc_frame_buff_t* fb, cir_frame_t* frame, int64_t value);
// Moves every filed entry to the end of `list` (an initialised head), bucket by bucket.
void cir_rc_frame_buff_fetch_frame_list(cir_rc_frame_buff_t* fb, osm_list_t* list);
// Releases the frames of a fetched list and returns its entries; the list ends empty.
void cir_rc_frame_buff_release_frame_list(cir_rc_frame_buff_t* fb, osm_list_t* list);
void cir_rc_frame_buff_clear_frames(cir_rc_frame_buff_t* fb);
bool cir_rc_frame_buff_retain(cir_rc_frame_buff_t* fb);
void cir_rc_frame_buff_release(cir_rc_frame_buff_t* fb);  // null is ignored
