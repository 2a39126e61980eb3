// Inside the files: the file record and the creation in a zone. Callers
// hold file pointers only; the module (and its tests) include this header.
#pragma once

#include "runtime/osm_file.h"

struct osm_file {
  osm_obj_t obj;                  // label "file"; parent = the zone
  int fd;                         // the platform file descriptor
  struct osm_workqueue* queue;    // completion queue (retained), or null
  uint8_t append;                 // the append flag was given
  uint64_t size_at_open;          // measured when the flags were exactly 0, else 0
  char path[1];                   // copied at open (allocated with room for it)
};

// The common form of the creators of osm_file.h; `desc` is accepted and not
// used.
osm_file_t* _osm_file_create_with_zone(osm_zone_t* zone, const char* path, const void* desc,
                                       struct osm_workqueue* queue, int32_t flags, int32_t mode, osm_sys_err_t* err);

// Destroy function of the record; not called directly.
void osm_file_obj_release(void* file);
