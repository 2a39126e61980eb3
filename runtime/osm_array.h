// The runtime's array: an ordered, doubly linked list of elements, each a
// retained runtime object (kind 1) or a plain 64-bit value (kind 2), reached
// by index from the nearer end. Not locked: one queue uses it at a time.
// Objects read out of it are borrowed.
#pragma once

#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

enum : int32_t {
  OSM_ARRAY_ELEM_OBJ = 1,
  OSM_ARRAY_ELEM_VAL = 2,
};

typedef struct osm_array_elem {
  osm_list_t link;  // owner = this element
  int32_t kind;     // OSM_ARRAY_ELEM_*
  union {
    void* obj;
    int64_t val;
  } u;
} osm_array_elem_t;

typedef struct osm_array {
  osm_obj_t obj;         // label "osm-array"
  osm_zone_t* zone;      // retained with owner "ARRAY", may be null
  uint64_t count;
  osm_mempool_t* pool;   // "osm_array", 8 elements per chunk
  osm_list_t head;       // next = first element, prev = last element
} osm_array_t;

osm_array_t* osm_array_create(osm_zone_t* zone);

void osm_array_obj_add(osm_array_t* a, void* obj);
void osm_array_obj_add_after(osm_array_t* a, osm_array_elem_t* elem, void* obj);
void osm_array_obj_add_before(osm_array_t* a, osm_array_elem_t* elem, void* obj);
// index == count appends; 0 <= index < count inserts before that element; else false.
bool osm_array_obj_add_at(osm_array_t* a, int32_t index, void* obj);
void* osm_array_obj_get(osm_array_t* a, int32_t index);
void* osm_array_obj_get_last(osm_array_t* a);
void osm_array_obj_del(osm_array_t* a, int32_t index);

osm_array_elem_t* osm_array_val_add(osm_array_t* a, int64_t value);
int64_t osm_array_val_get(osm_array_t* a, int32_t index);  // -1 on failure
void osm_array_val_del(osm_array_t* a, int32_t index);

osm_array_elem_t* osm_array_get_elem(osm_array_t* a, int32_t index);
void osm_array_elem_remove(osm_array_t* a, osm_array_elem_t* elem);
void osm_array_clear(osm_array_t* a);
osm_list_t* osm_array_head(osm_array_t* a);
uint64_t osm_array_get_count(osm_array_t* a);

// The first element, in order, for which pred(elem) is true, or none. pred
// must not remove elements.
template <class Pred>
osm_array_elem_t* osm_array_find_if(osm_array_t* a, Pred&& pred) {
  if (!a) return nullptr;
  for (osm_list_t* n = a->head.next; n != &a->head; n = n->next) {
    auto* e = static_cast<osm_array_elem_t*>(n->owner);
    if (pred(e)) return e;
  }
  return nullptr;
}
// Calls fn(elem) for every element in order; fn must not remove elements.
template <class Fn>
void osm_array_for_each(osm_array_t* a, Fn&& fn) {
  osm_array_find_if(a, [&](osm_array_elem_t* e) {
    fn(e);
    return false;
  });
}
// The element that holds `obj`, or none.
inline osm_array_elem_t* osm_array_find_obj(osm_array_t* a, const void* obj) {
  return osm_array_find_if(a, [obj](osm_array_elem_t* e) { return e->kind == OSM_ARRAY_ELEM_OBJ && e->u.obj == obj; });
}

bool osm_array_retain(osm_array_t* a);
void osm_array_release(osm_array_t* a);  // null is ignored

void osm_array_obj_release(void* a);
