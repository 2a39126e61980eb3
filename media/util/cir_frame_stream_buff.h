// Frame stream buffer: the receive-side reordering store. Frames are kept in
// slots, one per RTP timestamp (the descriptor's extended timestamp), slots
// in timestamp order (head = oldest) and the frames of a slot in sequence
// order. Duplicates and frames older than what already left are refused.
// Stored frames are retained by their slot; refused frames are untouched.
// No lock: the owner serialises every call. Log tag "FSB".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_array.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"

enum cir_fsb_insert_result_e : int {
  CIR_FSB_INSERT_OK = 0,
  CIR_FSB_INSERT_NOT_RTP = 1,
  CIR_FSB_INSERT_DUPLICATE = 2,
  CIR_FSB_INSERT_INVALID = 3,
  CIR_FSB_INSERT_PAST = 4,
};

// A slot as callers see it: read only.
typedef struct cir_fsb_slot {
  osm_list_t link;       // owner = the slot
  int64_t rtpts;
  osm_array_t* frames;   // ascending by sequence number, each retained
} cir_fsb_slot_t;

typedef struct cir_frame_stream_buff cir_frame_stream_buff_t;

cir_frame_stream_buff_t* cir_frame_stream_buff_create(osm_zone_t* zone, const char* name);
cir_frame_stream_buff_t* cir_frame_stream_buff_create_with_allow_past_frame(osm_zone_t* zone, const char* name,
                                                                            bool allow);
bool cir_frame_stream_buff_retain(cir_frame_stream_buff_t* fsb);
void cir_frame_stream_buff_release(cir_frame_stream_buff_t* fsb);
void cir_frame_stream_buff_set_rtpts_resolution(cir_frame_stream_buff_t* fsb, int32_t resolution);
int cir_frame_stream_buff_insert(cir_frame_stream_buff_t* fsb, cir_frame_t* frame);
// Not removed, no reference added.
cir_frame_t* cir_frame_stream_buff_get_head_frame(cir_frame_stream_buff_t* fsb);
cir_fsb_slot_t* cir_frame_stream_buff_get_head_slot(cir_frame_stream_buff_t* fsb);
int64_t cir_frame_stream_buff_get_tail_rtpts(cir_frame_stream_buff_t* fsb);
int64_t cir_frame_stream_buff_get_length_ms(cir_frame_stream_buff_t* fsb);
// Removes the head frame and drops the buffer's reference before returning:
// the pointer stays usable only while the caller holds its own reference.
cir_frame_t* cir_frame_stream_buff_pop_frame(cir_frame_stream_buff_t* fsb);
bool cir_frame_stream_buff_pop_slot(cir_frame_stream_buff_t* fsb);
int32_t cir_frame_stream_buff_reset(cir_frame_stream_buff_t* fsb);
bool cir_frame_stream_buff_is_empty(cir_frame_stream_buff_t* fsb);
int32_t cir_frame_stream_buff_get_slot_count(cir_frame_stream_buff_t* fsb);
int32_t cir_frame_stream_buff_get_frame_count(cir_frame_stream_buff_t* fsb);
osm_list_t* cir_frame_stream_buff_get_slot_list(cir_frame_stream_buff_t* fsb);
