// Small helpers of the conference modules: walks over the objects of a
// runtime array.
#pragma once

#include "runtime/osm_array.h"

// fn(object) for every object element in order; fn must not remove elements.
template <class Fn>
void mrl_conf_each_obj(osm_array_t* a, Fn&& fn) {
  osm_array_for_each(a, [&](osm_array_elem_t* e) {
    if (e->kind == OSM_ARRAY_ELEM_OBJ) fn(e->u.obj);
  });
}

// The first object element for which pred(object) holds, or none.
template <class Pred>
osm_array_elem_t* mrl_conf_find_obj_if(osm_array_t* a, Pred&& pred) {
  return osm_array_find_if(a, [&](osm_array_elem_t* e) { return e->kind == OSM_ARRAY_ELEM_OBJ && pred(e->u.obj); });
}
