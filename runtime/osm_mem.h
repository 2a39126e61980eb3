// Memory blocks and zones.
//
// Every block carries a hidden header in front of its user area that makes the
// block a runtime object (count 1 at allocation), names its zone, and is
// followed by the four-byte guard "OSMS" behind the user area. A zone is a
// named owner of blocks: it lists every block allocated in it and, when its own
// count reaches 0, releases each listed block once. Blocks do not retain their
// zone; objects built on blocks do (osm_obj_init_with_zone).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_obj.h"

typedef struct osm_zone osm_zone_t;

// The hidden header directly in front of every block's user area.
typedef struct osm_mem_hdr {
  osm_obj_t obj;      // label = zone label or "<none-zmem>", destroy osm_mem_obj_release
  uint64_t size;      // user size asked for
  uint64_t align;     // alignment asked for
  osm_list_t znode;   // link in the zone's block list, owner = this header
  osm_zone_t* zone;   // null for blocks without zone, or once the zone is gone
  void* raw;          // what the underlying heap returned
  void* user;         // first byte after this header
} osm_mem_hdr_t;

// A byte block handed around by its user pointer.
typedef uint8_t osm_bytes_t;

struct osm_zone {
  osm_obj_t obj;      // label = name cut to 15, "_nolabel" for none/empty
  osm_list_t blocks;  // the blocks allocated in this zone; guarded by `lock`
  int32_t lock;
};

// Allocation: null on overflow or heap exhaustion. `align` 0 or 1 means no
// extra alignment; other values must be powers of two.
void* osm_mem_malloc(osm_zone_t* zone, size_t align, size_t size);
// Zero-filled; null when count * size overflows.
void* osm_mem_calloc(osm_zone_t* zone, size_t align, size_t count, size_t size);
// Resizes *p in place of the caller's pointer. False for a shared block
// (count != 1) or allocation failure; the old block then stays valid.
bool osm_mem_realloc(void** p, size_t size);

bool osm_mem_retain(void* p);   // null gives false
void osm_mem_release(void* p);  // the runtime's free; null is ignored

size_t osm_mem_get_size(const void* p);
osm_obj_t* osm_mem_get_obj(void* p);
osm_zone_t* osm_mem_get_zone(void* p);

// Aborts the process with the overflow line when the guard behind the block was overwritten.
void osm_mem_check_guard(const char* func, osm_mem_hdr_t* hdr);
void osm_mem_obj_release(void* hdr);

osm_zone_t* osm_zone_create(const char* name);
const char* osm_zone_get_label(osm_zone_t* zone);  // "null-zone" for none
void osm_zone_obj_release(void* zone);
