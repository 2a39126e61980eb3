#include "runtime/osm_array.h"

#include "runtime/osm_log.h"

constexpr char kTag[] = "ARRAY";

static bool array_index_valid(const osm_array_t* a, int32_t index) {
  return index >= 0 && static_cast<uint64_t>(index) < a->count;
}

// Takes an element and retains the object into it; null when either fails.
static osm_array_elem_t* array_obj_elem(osm_array_t* a, void* obj) {
  osm_array_elem_t* e = static_cast<osm_array_elem_t*>(_osm_mempool_malloc(a->pool));
  if (!e) return nullptr;
  if (!osm_obj_retain(obj, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot add obj in array(%p), obj retain failed", static_cast<void*>(a));
    osm_mempool_free(e);
    return nullptr;
  }
  e->link.owner = e;
  e->kind = OSM_ARRAY_ELEM_OBJ;
  e->u.obj = obj;
  return e;
}

void osm_array_clear(osm_array_t* a) {
  if (!a) return;
  while (a->head.next != &a->head) osm_array_elem_remove(a, static_cast<osm_array_elem_t*>(a->head.next->owner));
}

osm_array_t* osm_array_create(osm_zone_t* zone) {
  if (zone && !osm_obj_retain(zone, "ARRAY", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  osm_array_t* a = static_cast<osm_array_t*>(osm_mem_malloc(zone, 8, sizeof(osm_array_t)));
  if (!a) {
    OSM_LOG_ASSERT("array malloc fail");
    osm_obj_release(zone, "ARRAY", "--", __LINE__);
    return nullptr;
  }
  a->pool = _osm_mempool_pool_create("osm_array", zone, 8, sizeof(osm_array_elem_t));
  if (!a->pool) {
    OSM_LOG_ASSERT("element pool for osm_array is none");
    osm_mem_release(a);
    osm_obj_release(zone, "ARRAY", "--", __LINE__);
    return nullptr;
  }
  a->zone = zone;
  osm_list_init(&a->head, nullptr);
  a->count = 0;
  osm_obj_init(a, "osm-array", osm_array_obj_release, a);
  OSM_LOG(OSM_LOG_DBG, kTag, "Create Completed(%s:%p) zone(%s)", a->obj.label, static_cast<void*>(a),
          osm_zone_get_label(zone));
  return a;
}

void osm_array_elem_remove(osm_array_t* a, osm_array_elem_t* e) {
  if (!a || !e) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_list_unlink(&e->link);
  a->count--;
  void* obj = e->kind == OSM_ARRAY_ELEM_OBJ ? e->u.obj : nullptr;
  osm_mempool_free(e);
  // Released after the array is consistent again: the object's destroy
  // function may look at the array.
  osm_obj_release(obj, "dflt-user", "--", __LINE__);
}

uint64_t osm_array_get_count(osm_array_t* a) { return a ? a->count : 0; }

osm_array_elem_t* osm_array_get_elem(osm_array_t* a, int32_t index) {
  if (!a) return nullptr;
  osm_list_t* n;
  if (index >= 0 && static_cast<uint64_t>(index) > a->count / 2) {
    int64_t i = static_cast<int64_t>(a->count) - 1;
    for (n = a->head.prev; n != &a->head; n = n->prev, --i)
      if (i == index) return static_cast<osm_array_elem_t*>(n->owner);
  } else {
    int64_t i = 0;
    for (n = a->head.next; n != &a->head; n = n->next, ++i)
      if (i == index) return static_cast<osm_array_elem_t*>(n->owner);
  }
  return nullptr;
}

osm_list_t* osm_array_head(osm_array_t* a) { return a ? &a->head : nullptr; }

void osm_array_obj_add(osm_array_t* a, void* obj) {
  if (!a) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_array_elem_t* e = array_obj_elem(a, obj);
  if (!e) return;
  osm_list_insert_before(&a->head, &e->link);
  a->count++;
}

void osm_array_obj_add_after(osm_array_t* a, osm_array_elem_t* elem, void* obj) {
  if (!a || !elem) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_array_elem_t* e = array_obj_elem(a, obj);
  if (!e) return;
  osm_list_insert_after(&elem->link, &e->link);
  a->count++;
}

bool osm_array_obj_add_at(osm_array_t* a, int32_t index, void* obj) {
  if (!a) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (index < 0 || static_cast<uint64_t>(index) > a->count) return false;
  osm_list_t* pos = &a->head;
  if (static_cast<uint64_t>(index) < a->count) {
    osm_array_elem_t* at = osm_array_get_elem(a, index);
    if (!at) return false;
    pos = &at->link;
  }
  osm_array_elem_t* e = array_obj_elem(a, obj);
  if (!e) return false;
  osm_list_insert_before(pos, &e->link);
  a->count++;
  return true;
}

void osm_array_obj_add_before(osm_array_t* a, osm_array_elem_t* elem, void* obj) {
  if (!a || !elem) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_array_elem_t* e = array_obj_elem(a, obj);
  if (!e) return;
  osm_list_insert_before(&elem->link, &e->link);
  a->count++;
}

void osm_array_obj_del(osm_array_t* a, int32_t index) {
  if (!a || !array_index_valid(a, index)) return;
  osm_array_elem_t* e = osm_array_get_elem(a, index);
  if (e) osm_array_elem_remove(a, e);
}

void* osm_array_obj_get(osm_array_t* a, int32_t index) {
  if (!a || !array_index_valid(a, index)) return nullptr;
  osm_array_elem_t* e = osm_array_get_elem(a, index);
  if (!e) {
    OSM_LOG_ASSERT("elem should not null(obj)");
    return nullptr;
  }
  return e->kind == OSM_ARRAY_ELEM_OBJ ? e->u.obj : nullptr;
}

void* osm_array_obj_get_last(osm_array_t* a) {
  if (!a || a->count == 0) return nullptr;
  return osm_array_obj_get(a, static_cast<int32_t>(a->count - 1));
}

void osm_array_obj_release(void* p) {
  osm_array_t* a = static_cast<osm_array_t*>(p);
  while (a->head.next != &a->head) {
    osm_array_elem_t* e = static_cast<osm_array_elem_t*>(a->head.next->owner);
    osm_list_unlink(&e->link);
    if (e->kind == OSM_ARRAY_ELEM_OBJ) osm_obj_release(e->u.obj, "dflt-user", "--", __LINE__);
    osm_mempool_free(e);
  }
  a->count = 0;
  osm_zone_t* zone = a->zone;
  osm_mempool_release(a->pool);
  osm_mem_release(a);
  osm_obj_release(zone, "ARRAY", "--", __LINE__);
}

void osm_array_release(osm_array_t* a) { osm_obj_release(a, "dflt-user", "--", __LINE__); }

bool osm_array_retain(osm_array_t* a) { return osm_obj_retain(a, "dflt-user", "--", __LINE__); }

osm_array_elem_t* osm_array_val_add(osm_array_t* a, int64_t value) {
  if (!a) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  osm_array_elem_t* e = static_cast<osm_array_elem_t*>(_osm_mempool_malloc(a->pool));
  if (!e) return nullptr;
  e->link.owner = e;
  e->kind = OSM_ARRAY_ELEM_VAL;
  e->u.val = value;
  osm_list_insert_before(&a->head, &e->link);
  a->count++;
  return e;
}

void osm_array_val_del(osm_array_t* a, int32_t index) {
  if (!a || !array_index_valid(a, index)) return;
  // An element that holds an object still gives its reference back.
  osm_array_elem_t* e = osm_array_get_elem(a, index);
  if (e) osm_array_elem_remove(a, e);
}

int64_t osm_array_val_get(osm_array_t* a, int32_t index) {
  if (!a || !array_index_valid(a, index)) return -1;
  osm_array_elem_t* e = osm_array_get_elem(a, index);
  if (!e) {
    OSM_LOG_ASSERT("elem should not null(val)");
    return -1;
  }
  if (e->kind != OSM_ARRAY_ELEM_VAL) {
    OSM_LOG_ASSERT("wrong data type");
    return -1;
  }
  return e->u.val;
}
