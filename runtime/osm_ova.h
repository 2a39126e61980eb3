// Argument packs ("ova"): the arguments of one task, written by the poster
// and read back in the same order by the handler on another queue.
//
// Every value takes one 8-byte slot of a 1,024-byte area (at most 127
// values). Byte blocks written with osm_ova_put_bytes are copied into blocks
// the pack owns; objects written with osm_ova_put_obj are retained by the
// pack; both are released with the pack (at most 16 of each). Packs come from
// pools of 5 per chunk: the process-wide "osm_ova_pool" or a caller's pool.
//
// A pack has one writer, then one reader at a time; it is not locked. The
// function a task runs releases the pack after the handler; a handler that
// needs the values longer retains or duplicates it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/osm_hashmap.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

enum : int32_t {
  OSM_OVA_AREA_SIZE = 1024,
  OSM_OVA_SLOT_SIZE = 8,
  OSM_OVA_MAX_BLOCKS = 16,
  OSM_OVA_MAX_OBJS = 16,
};

typedef struct osm_ova {
  osm_obj_t obj;         // label = the creation label; destroy osm_ova_obj_release
  uint8_t is_osm_ap;     // 1: an argument pack with an area, blocks and objects
  uint8_t* start;        // first byte of the area
  uint8_t* rpos;         // next slot to read
  uint32_t used;         // bytes written, a multiple of 8
  uint8_t* end;          // start + 1,024
  void* blocks[OSM_OVA_MAX_BLOCKS];     // blocks owned by the pack
  int32_t block_count;
  osm_obj_t* objs[OSM_OVA_MAX_OBJS];    // objects retained by the pack
  int32_t obj_count;
  osm_mempool_t* pool;   // the pool named at creation (retained), or null
  int32_t generation;    // 0 for a new pack, source's + 1 for a duplicate
  osm_hashmap_t* keyed;  // keyed values, or null
  alignas(8) uint8_t area[OSM_OVA_AREA_SIZE];
} osm_ova_t;

// A pack pool of 5 packs per chunk in zone (or none).
osm_mempool_t* osm_ova_pool_create(osm_zone_t* zone, const char* name);

// A new pack from `pool` (retained while the pack lives) or from the
// process-wide pool; is_osm_ap 1 for packs that carry arguments. Null on failure.
osm_ova_t* osm_ova_create(osm_mempool_t* pool, uint8_t is_osm_ap, const char* label);
// A duplicate of an argument pack: same values, shared blocks and objects
// (each retained once more), its own read position at the start. Null on failure.
osm_ova_t* osm_ova_dup(osm_mempool_t* pool, osm_ova_t* src);

bool osm_ova_retain(osm_ova_t* ova);
void osm_ova_release(osm_ova_t* ova);  // null is ignored
void osm_ova_obj_release(void* ova);   // the destroy function; not called directly

// Copies length bytes into a new block owned by the pack; null for length 0
// or less, a full block list or an allocation failure. Does not write a slot.
void* osm_ova_add_bytes(osm_ova_t* ova, const void* data, int32_t length);
// Retains obj and keeps it with the pack; false (and a level-2 line) when obj
// is null or dead or 16 objects are held already.
bool _osm_ova_add_obj_safety(osm_ova_t* ova, void* obj);

// The out-of-line paths of the writers: the assertion lines they give.
void _osm_ova_put_fail(osm_ova_t* ova, int32_t reason);
enum : int32_t { OSM_OVA_FAIL_NOT_AP = 1, OSM_OVA_FAIL_OVERFLOW = 2 };

// Writes one value of up to 8 bytes (a number or pointer) into the next slot.
template <typename T>
inline void osm_ova_put(osm_ova_t* ova, T value) {
  static_assert(sizeof(T) <= OSM_OVA_SLOT_SIZE && std::is_trivially_copyable_v<T>,
                "an ova slot holds one value of up to 8 bytes");
  if (!ova || ova->is_osm_ap != 1) {
    _osm_ova_put_fail(ova, OSM_OVA_FAIL_NOT_AP);
    return;
  }
  if (ova->used + OSM_OVA_SLOT_SIZE >= OSM_OVA_AREA_SIZE) {
    _osm_ova_put_fail(ova, OSM_OVA_FAIL_OVERFLOW);
    return;
  }
  memcpy(ova->start + ova->used, &value, sizeof(T));
  ova->used += OSM_OVA_SLOT_SIZE;
}

// Copies the bytes into a block owned by the pack and writes its pointer (or
// null, after the assertion "Failed to copy data to ova") into the next slot.
void osm_ova_put_bytes(osm_ova_t* ova, const void* data, int32_t length);
// Writes the object pointer into the next slot and keeps a reference to it.
void osm_ova_put_obj(osm_ova_t* ova, void* obj);

// Pointer to the next value of `size` bytes (the slot advances by size
// rounded up to 8), or null after an assertion when it was not written.
void* _osm_ova_arg(osm_ova_t* ova, int32_t size);

// The next 8-byte value. For an argument pack, the next slot (0 after the
// assertion when all were read); for a plain source, the area-start field
// walks over consecutive 8-byte values.
uint64_t _osm_ova_next_plain(osm_ova_t* src);
inline uint64_t osm_ova_next(osm_ova_t* src) {
  if (src && src->is_osm_ap) {
    const void* p = _osm_ova_arg(src, OSM_OVA_SLOT_SIZE);
    uint64_t v = 0;
    if (p) memcpy(&v, p, sizeof(v));
    return v;
  }
  return _osm_ova_next_plain(src);
}

// Typed read of the next 8-byte slot (pointers and 64-bit numbers).
template <typename T>
inline T osm_ova_next_as(osm_ova_t* src) {
  static_assert(sizeof(T) <= OSM_OVA_SLOT_SIZE && std::is_trivially_copyable_v<T>);
  const uint64_t v = osm_ova_next(src);
  T out;
  memcpy(&out, &v, sizeof(T));
  return out;
}

// Copies size bytes of the value stored under key; false when the pack has no
// keyed values, the key is absent or the value is shorter than size.
bool osm_ova_get_keyed(osm_ova_t* ova, const void* key, size_t keylen, void* dst, size_t size);
