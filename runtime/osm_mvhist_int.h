// Inside the moving histograms: the record. Callers hold pointers only; the
// module (and its tests) include this header.
#pragma once

#include "runtime/osm_mvhist.h"

struct osm_mvhist {
  osm_obj_t obj;               // label = the histogram's name
  osm_zone_t* zone;            // retained with owner "MVHIST", may be null
  osm_math_sthist_t* hist;
  osm_mvwnd_t* wnd;            // the samples of the last life time, as values
  osm_array_t* oldlist;        // expired samples of one update, emptied after it
};

// Destroy function of the record; not called directly.
void osm_mvhist_obj_release(void* mh);
