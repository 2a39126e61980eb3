// Memory pools: fixed-size blocks carved from chunks of `per_chunk` blocks,
// taken and given back without freeing (on one thread: last freed, first
// taken). A pool block is a runtime object of its own: osm_mempool_block_retain
// shares it and the last osm_mempool_free re-arms it in the pool. Blocks still
// handed out when the pool is destroyed lose their memory, so their users keep
// the pool.
//
// Taking and giving back go through a small cache per thread and pool;
// blocks move between a thread's cache and the pool in batches, so a thread
// that frees what others take (a task queue's loop, a frame consumer) meets
// the pool's lock once per batch. A thread's cached blocks return to the pool
// when the thread ends; they never keep a pool alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

typedef struct osm_mempool osm_mempool_t;

osm_mempool_t* _osm_mempool_pool_create(const char* name, osm_zone_t* zone, uint64_t per_chunk,
                                        uint64_t block_size);
void* _osm_mempool_malloc(osm_mempool_t* pool);
void* _osm_mempool_calloc(osm_mempool_t* pool);  // zero-filled over the block size

void osm_mempool_free(void* p);  // null is ignored
bool osm_mempool_block_retain(void* p);

bool osm_mempool_retain(osm_mempool_t* pool);
void osm_mempool_release(osm_mempool_t* pool);

const char* osm_mempool_get_label(osm_mempool_t* pool);  // "_nolabel" when empty, null for none
uint64_t osm_mempool_get_block_size(osm_mempool_t* pool);

void osm_mempool_obj_release(void* pool);
void osm_mempool_chunkobj_release(void* block);
