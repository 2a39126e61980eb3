// Inside the frames: the frame zone record with its pools. Callers hold zone
// pointers only; the frame module (and its tests) include this header.
#pragma once

#include "media/core/cir_frame.h"

struct cir_frame_zone {
  osm_obj_t obj;           // label = name cut to 15; parent = its memory zone; aux_cnt = live frames
  int32_t largest_class;   // 0..7
  int32_t option;          // stored unchanged
  void (*release_cb)(void* user);  // called after the zone record is freed
  void* release_user;
  int32_t lock;            // spin lock guarding creation of buffer pools
  int32_t pool_chunk;      // blocks per chunk of buffer pools made on demand
  osm_mempool_t* desc_pool;
  osm_mempool_t* ova_pool;  // signal packs; null: the global pack pool
  osm_mempool_t* buf_pools[CIR_FRAME_CLASS_COUNT];  // null until first used
};

// Destroy function of the record; not called directly.
void cir_frame_zone_obj_release(void* zone);
