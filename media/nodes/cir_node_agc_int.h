// Inside the gain-control node: its instance record and attribute set.
#pragma once

#include "media/nodes/cir_node_agc.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/vqe/cir_vqe_agc.h"

typedef struct cir_node_agc_attrs {
  int32_t target_db;  // 0..31
  int32_t gain_db;    // 0..90
  int32_t mode;       // 0 AdaptiveAnalog, 1 AdaptiveDigital, 2 FixedDigital
  int32_t pause;      // 0 unpaused, 1 paused (AdaptiveAnalog only)
} cir_node_agc_attrs_t;

enum : int32_t {
  CIR_NODE_AGC_PROBE_REF = 0,
  CIR_NODE_AGC_PROBE_TAR = 1,
  CIR_NODE_AGC_TEXT_SIZE = 256,
};

typedef struct cir_node_agc {
  cir_module_t mod;
  cir_vqe_agc_t* agc;  // the flow's gain control, not owned
  cir_node_agc_attrs_t attrs;    // active
  cir_node_agc_attrs_t pending;  // what 0x102 writes
  cir_node_vqe_attr_t attr;
  cir_audio_util_band_filter_t* filter;           // capture block
  cir_audio_util_band_filter_t* ref_filter;       // reference block
  cir_audio_util_band_filter_t* probe_filter[2];  // "ref" and "tar" probe copies
  cir_mediaprobe_t* probes[2];                    // "ref", "tar"
  uint32_t last_requested_level;  // 0..255
  uint32_t last_current_level;    // 0..255
  char decision[CIR_NODE_AGC_TEXT_SIZE];
} cir_node_agc_t;
