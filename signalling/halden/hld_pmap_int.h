// Inside the payload-map table: the table record with its profiles and
// index. Callers hold the table pointer and read profiles through the
// functions of hld_pmap.h; the module (and its tests) include this header.
#pragma once

#include "signalling/halden/hld_pmap.h"

struct hld_pmap_table {
  osm_obj_t obj;                                        // label "pmap"
  osm_zone_t* zone;                                     // "PMAP", the table lives in it
  hld_pmap_profile_t profiles[HLD_PMAP_PROFILE_COUNT];  // in profile-number order (number = position + 1)
  size_t count;
  osm_hashmap_t* index;                                 // name -> position (plain value)
};
