// Dynamic arrays: an indexed table of retained runtime objects that grows by
// whole blocks of 2^n slots and never moves a slot, so an index handed out by
// an append stays valid for the life of the table. Slots can be cleared or
// replaced, never removed; the element count only grows.
// Not locked: a table belongs to the queue of its owner. Objects read out are borrowed.
#pragma once

#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

enum : int32_t {
  OSM_DARRAY_SLOT_EMPTY = 0,
  OSM_DARRAY_SLOT_OBJ = 1,
};

typedef struct osm_darray_slot {
  int32_t kind;  // OSM_DARRAY_SLOT_*
  void* obj;     // retained while kind is OSM_DARRAY_SLOT_OBJ
} osm_darray_slot_t;

typedef struct osm_darray osm_darray_t;

// Exponent 0 or below gives blocks of 256 slots; above 24 is refused (null).
osm_darray_t* osm_darray_create_with_zone(osm_zone_t* zone, const char* name, int exponent);
osm_darray_t* osm_darray_create(const char* name, int exponent);

// Index of the new slot holding a reference to obj, or -1.
int64_t osm_darray_obj_add(osm_darray_t* da, void* obj);
// Borrowed object; null for an empty slot or an index at or beyond the count.
void* osm_darray_obj_get(osm_darray_t* da, int64_t index);
// Replaces the slot's object (null empties it); indexes at or beyond the count are ignored.
void osm_darray_obj_set(osm_darray_t* da, int64_t index, void* obj);
void osm_darray_obj_del(osm_darray_t* da, int64_t index);
uint64_t osm_darray_get_count(osm_darray_t* da);
const char* osm_darray_get_label(osm_darray_t* da);  // the table's name cut to 15, null for none
// Calls fn(index, object, user) for every slot below the count that holds an
// object, in index order, until fn returns false. One pass over the blocks,
// where a loop of osm_darray_obj_get walks the block list once per index.
void osm_darray_foreach(osm_darray_t* da, bool (*fn)(int64_t index, void* obj, void* user), void* user);
// The slot the next append fills, growing the table by a block when needed; null on failure.
osm_darray_slot_t* osm_darray_find_ex(osm_darray_t* da);

bool osm_darray_retain(osm_darray_t* da);
void osm_darray_release(osm_darray_t* da);  // null is ignored
