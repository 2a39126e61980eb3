// Inside the volume node: its settings record and instance record.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_vol.h"
#include "media/util/cir_audio_util_vol.h"

typedef struct cir_node_vol_attr {
  const char* begin;  // twenty hyphens, printed first
  double volume;      // dB
  int32_t mute;
  int32_t fadein_ms;
  int32_t fadeout_ms;
  const char* end;
} cir_node_vol_attr_t;

typedef struct cir_node_vol {
  cir_module_t mod;
  cir_node_vol_attr_t cur;
  cir_node_vol_attr_t pending;
  cir_audio_attr_t media;  // the opened format
  cir_audio_util_vol_t vol;
} cir_node_vol_t;
