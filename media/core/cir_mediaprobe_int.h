// Inside the media probes: the probe record and its target entries. Callers
// hold probe pointers and use the functions of cir_mediaprobe.h; the module
// (and its tests) include this header.
#pragma once

#include "media/core/cir_mediaprobe.h"
#include "runtime/osm_list.h"

typedef struct cir_mprobe_target {
  osm_list_t link;      // owner = the entry
  cir_iface_t* target;  // retained
  char key[CIR_MPROBE_TEXT_SIZE];
} cir_mprobe_target_t;

struct cir_mediaprobe {
  osm_obj_t obj;    // label "mediaprobe_place" (cut); destroy cir_mediaprobe_obj_release
  char* spec_path;  // owned copy of the address, cut at its first space
  char tag[CIR_MPROBE_TEXT_SIZE];
  int32_t place;
  osm_list_t targets;  // cir_mprobe_target_t, in the order they were added
  int32_t target_count;
};

// Destroy function of the record; not called directly.
void cir_mediaprobe_obj_release(void* probe);
