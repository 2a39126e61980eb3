// Inside the object strings: the record. Callers hold string pointers and
// read the text through the functions of osm_ostr.h; the module (and its
// tests) include this header.
#pragma once

#include "runtime/osm_ostr.h"

struct osm_ostr {
  osm_obj_t obj;     // label "ostr"
  osm_zone_t* zone;  // retained with owner "ostr", may be null
  char* text;        // block in `zone` holding the terminated text; null while empty
};

// Destroy function of the record; not called directly.
void osm_ostr_obj_release(void* s);
