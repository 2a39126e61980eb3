// Inside the frame replacer: the record, headed by its interface.
#pragma once

#include "media/format/cir_fmt.h"
#include "media/format/cir_replacer.h"

struct cir_replacer {
  cir_iface_t iface;  // first: the interface heads the memory block; label "RPC.<name>"
  uint32_t format;    // cir_format_type_e
  cir_fmt_t* reader;
  cir_frame_zone_t* frame_zone;  // retained
  bool props_set;                // raw properties taken from the first frame
};

// The replacer's media handler: (replacer, origin, frame) -> 0, or -100.
int32_t _cir_replacer_on_media(void* replacer, const cir_origin_t* sender, cir_frame_t* frame);
