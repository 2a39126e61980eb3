// Object stream buffer: runtime objects ordered by a caller-given 64-bit
// timestamp, several per timestamp slot (arrival order), refusing objects
// older than the last slot that left. No lock: the owner serialises every
// call. Log tag "OSB".
#pragma once

#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"

enum cir_osb_put_result_e : int {
  CIR_OSB_PUT_OK = 0,
  CIR_OSB_PUT_ERROR = 1,
  CIR_OSB_PUT_ERROR_PAST_OBJ = 2,   // name only: put reports past objects as ERROR
  CIR_OSB_PUT_ERROR_DUPLICATE = 3,  // name only
};

typedef struct cir_osb_slot {
  osm_list_t link;     // owner = the slot
  int64_t timestamp;
  osm_array_t* objs;   // retained, in arrival order
} cir_osb_slot_t;

typedef struct cir_obj_stream_buff cir_obj_stream_buff_t;

cir_obj_stream_buff_t* cir_obj_stream_buff_create(osm_zone_t* zone, const char* name);
void cir_obj_stream_buff_release(cir_obj_stream_buff_t* osb);  // null is ignored
void cir_obj_stream_buff_set_timestamp_resolution(cir_obj_stream_buff_t* osb, int32_t resolution);
int cir_obj_stream_buff_put_obj(cir_obj_stream_buff_t* osb, void* obj, int64_t ts);
cir_osb_slot_t* cir_obj_stream_buff_get_head_slot(cir_obj_stream_buff_t* osb);
int64_t cir_obj_stream_buff_get_tail_timestamp(cir_obj_stream_buff_t* osb);
bool cir_obj_stream_buff_pop_slot(cir_obj_stream_buff_t* osb);
int32_t cir_obj_stream_buff_reset(cir_obj_stream_buff_t* osb);
const char* cir_obj_stream_buff_put_result_to_str(int result);

// Milliseconds from start to end at the clock rate; 0 for rate 0 or an end
// before the start.
uint32_t cir_util_ts_diff_to_ms(int64_t start, int64_t end, uint32_t rate);
