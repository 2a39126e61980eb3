// Inside the dynamic arrays: the table record. Callers hold table pointers
// only; the module (and its tests) include this header.
#pragma once

#include "runtime/osm_darray.h"

struct osm_darray {
  osm_obj_t obj;          // label = the table's name
  osm_zone_t* zone;       // retained with owner "DARRAY", may be null
  uint64_t capacity;      // slots in the allocated blocks
  uint64_t block_size;    // slots per block, a power of two
  uint64_t count;         // slots handed out so far
  uint64_t mask;          // block_size - 1
  osm_mempool_t* pool;    // 8 blocks per chunk; a block = list node + block_size slots
  osm_list_t blocks;      // in allocation order
};

// Destroy function of the record; not called directly.
void osm_darray_obj_release(void* da);
