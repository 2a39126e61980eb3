// Moving time windows: time-stamped samples (64-bit values or retained
// objects) kept for a fixed life time; samples that grow older are handed
// back through an expired-sample array. Time never runs backwards inside a
// window: an update older than the newest sample is refused and changes nothing.
// Not locked: a window belongs to one queue of its owner.
#pragma once

#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

enum : int32_t {
  OSM_MVWND_ELEM_OBJ = 1,
  OSM_MVWND_ELEM_VAL = 2,
};

typedef struct osm_mvwnd_elem {
  osm_obj_t obj;   // "mvwnd-elem"; a block of the window's element pool
  int64_t time;    // ns
  int32_t kind;    // OSM_MVWND_ELEM_*
  union {
    void* obj;     // retained
    int64_t val;
  } u;
} osm_mvwnd_elem_t;

typedef struct osm_mvwnd osm_mvwnd_t;

// Life time 0 gives 30 s, element count 0 gives 128 (the pool's blocks per chunk).
osm_mvwnd_t* osm_mvwnd_create(osm_zone_t* zone, const char* name, int64_t life_time_ns);
osm_mvwnd_t* osm_mvwnd_create_with_options(osm_zone_t* zone, const char* name, int64_t life_time_ns,
                                           uint32_t elem_count);

// Updates at *time: add a sample (value or object), or only expire. Expired
// payloads are appended to `expired` when given (values as values, objects
// retained by the array). False when *time is older than the newest sample.
bool osm_mvwnd_val_update(osm_mvwnd_t* w, const int64_t* time, int64_t value, osm_array_t* expired);
bool osm_mvwnd_obj_update(osm_mvwnd_t* w, const int64_t* time, void* obj, osm_array_t* expired);
bool osm_mvwnd_update(osm_mvwnd_t* w, const int64_t* time, osm_array_t* expired);
// Appends elem (when given) and expires every sample older than the life time
// at `time`; the age of the oldest sample left, 0 when the window is empty.
int64_t osm_mvwnd_elem_append(osm_mvwnd_t* w, osm_mvwnd_elem_t* elem, int64_t time, osm_array_t* expired);

uint64_t osm_mvwnd_get_count(osm_mvwnd_t* w);     // 0 for null
// The samples, oldest first, for walking: each list node's owner is an
// osm_array_elem_t holding an osm_mvwnd_elem_t. Null for no window. The
// walker must not update the window while it walks.
osm_list_t* osm_mvwnd_head(osm_mvwnd_t* w);
int64_t osm_mvwnd_get_elapsed(osm_mvwnd_t* w);    // last - first accepted update
int64_t osm_mvwnd_get_duration(osm_mvwnd_t* w);   // newest - oldest sample time
void osm_mvwnd_clear(osm_mvwnd_t* w);             // update times stay

bool osm_mvwnd_retain(osm_mvwnd_t* w);
void osm_mvwnd_release(osm_mvwnd_t* w);  // null is ignored

void osm_mvwnd_elem_obj_release(void* elem);
