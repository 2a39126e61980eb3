// Inside the mixer node: its instance record.
#pragma once

#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_mixer.h"
#include "media/util/cir_audio_util_mixer.h"

typedef struct cir_node_mixer {
  cir_module_t mod;
  cir_audio_util_mixer_t* mixer;  // owned: made at init, released at uninit
  cir_audio_attr_t media;         // the opened format
} cir_node_mixer_t;
