// Targets: reference-counted interfaces (type word "TGT") that consumers
// attach to a source to receive its frames in their media callback. Released
// with the runtime's object release. Log tag "TGT".
#pragma once

#include "media/core/cir_iface.h"

typedef cir_iface_t cir_target_t;

// A new target "TGT.%s" (count 1, accept-signal flag clear) whose media
// callback receives (user, sender, frame); null when memory runs out.
cir_target_t* cir_target_create(const char* name, void* user, cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl);
void cir_target_release(cir_target_t* target);  // null is ignored
