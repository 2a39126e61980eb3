// Inside the sources: the source record. Callers hold source pointers and
// use the functions of cir_source.h; the module (and its tests) include
// this header.
#pragma once

#include "media/streams/cir_source.h"

struct cir_source {
  osm_obj_t obj;  // label "SRC.%s" cut to 15; destroy cir_source_obj_release
  void* owner;    // handed back to the pull callback
  cir_source_pull_fn pull;
  cir_iface_t* target;  // retained, at most one; under `lock`
  int32_t lock;         // osm_spin over `target`: senders take a reference while the owner detaches
  uint32_t media_type;  // cir_media_type_e
  uint32_t ssrc;
  cir_frame_zone_t* frame_zone;   // retained, or null
  cir_origin_t origin;            // identity passed to the target with every frame
  cir_mediaprobe_t* probe;        // retained, at most one
  cir_source_release_fn release;  // none after creation
};
