// Statistics data objects: reference-counted byte containers in which the
// streams return their statistics records and the engine carries feedback
// packets ("scp", "rttrq") between threads. The payload follows the header
// in the same allocation; the owner fills it and sets the data size.
#pragma once

#include <cstdint>

#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

typedef struct cir_stat {
  osm_obj_t obj;      // label = the name cut to 15; destroy cir_stat_obj_release
  void* data;         // the inline payload, or null for capacity 0
  uint32_t size;      // bytes in use, set by the owner
  uint32_t capacity;  // bytes of payload
  int64_t rx_time;    // monotonic ns a carried packet arrived; 0 when unset
} cir_stat_t;

// A zero-filled object of `capacity` payload bytes from the zone (null: no
// zone, else the zone is held while the object lives); size 0. Null on
// failure.
cir_stat_t* cir_stat_create(osm_zone_t* zone, const char* name, uint32_t capacity);
// One of capacity `length` holding a copy of `data` (size = length); with
// null data it is left zero-filled and its size 0.
cir_stat_t* cir_stat_create_with_data(osm_zone_t* zone, const char* name, const void* data, uint32_t length);
bool cir_stat_retain(cir_stat_t* stat);   // false for null or released
void cir_stat_release(cir_stat_t* stat);  // null is ignored
// Destroy function; not called directly.
void cir_stat_obj_release(void* stat);
