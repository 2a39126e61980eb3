// Inside the gain-shifter node: its instance record.
#pragma once

#include "media/nodes/cir_node_gs.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/util/cir_audio_util_vol.h"

typedef struct cir_node_gs {
  cir_module_t mod;
  cir_audio_util_vol_t vol;
  double gain;          // active linear gain
  double pending_gain;  // what 0x102 writes
  cir_node_vqe_attr_t attr;
  cir_audio_util_band_filter_t* probe_filter;  // the probe copy
  cir_mediaprobe_t* probe;
} cir_node_gs_t;

inline constexpr double kCirNodeGsMin = static_cast<double>(0.1f);
inline constexpr double kCirNodeGsMax = 10.0;
