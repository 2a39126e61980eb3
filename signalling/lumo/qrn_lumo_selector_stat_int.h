// Inside the selector statistics: the statistics record. Included by the
// statistics module and its tests only.
#pragma once

#include "runtime/osm_obj.h"
#include "signalling/lumo/qrn_lumo_selector_stat.h"

struct qrn_lumo_selector_stat {
  osm_obj_t obj;  // destroy _lumo_selector_stat_obj_release
  osm_zone_t* zone;
  qrn_lumo_selector_stat_round_t* open;  // the open round, or null
  osm_list_t rounds;                     // in creation order
  osm_list_t paths;                      // path nodes in creation order
  uint32_t next_path_id;
  osm_ostr_t* text;
};
