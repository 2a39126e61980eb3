// Inside the moving windows: the window record. Callers hold window pointers
// only; the module (and its tests) include this header.
#pragma once

#include "runtime/osm_mvwnd.h"

struct osm_mvwnd {
  osm_obj_t obj;              // label = the window's name
  osm_zone_t* zone;           // retained with owner "MVWND", may be null
  osm_array_t* window;        // elements, oldest first
  osm_mempool_t* elem_pool;   // one element per block
  int64_t life_time;          // ns
  uint8_t started;
  int64_t first_update;       // time of the first accepted update
  int64_t last_update;        // time of the last accepted update
};

// Destroy function of the record; not called directly.
void osm_mvwnd_obj_release(void* w);
