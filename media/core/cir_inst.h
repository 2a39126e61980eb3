// The media engine instance. The first cir_create of the process runs the
// engine's once-initialiser; what it builds (module factory with the default
// module registrations, frame extension registry, default frame zone,
// noise-suppressor models) stays for the life of the process, and
// cir_destroy does not undo it.
#pragma once

#include <cstdint>

#include "runtime/osm_mem.h"

typedef struct cir_inst {
  int32_t media_types;  // cir_media_type_e mask; the call engine passes 7 (ALL)
  osm_zone_t* zone;     // retained with owner "cir"
  bool initialized;
} cir_inst_t;

cir_inst_t* cir_create(osm_zone_t* zone, int32_t media_types);
void cir_destroy(cir_inst_t* inst);  // null is ignored
// The once-initialiser: module factory and default registrations, frame
// extension registry, default frame zone, models.
void cir_init_once(void);
