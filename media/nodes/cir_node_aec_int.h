// Inside the echo node: its instance record and attribute set.
#pragma once

#include "media/nodes/cir_node_aec.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/vqe/cir_vqe_aec.h"

typedef struct cir_node_aec_attrs {
  int32_t intensity;      // 0..6
  int32_t extend_filter;  // 0..1
  int32_t metrics;        // 0..1
} cir_node_aec_attrs_t;

enum : int32_t {
  CIR_NODE_AEC_PROBE_REF = 0,
  CIR_NODE_AEC_PROBE_TAR = 1,
};

typedef struct cir_node_aec {
  cir_module_t mod;
  cir_vqe_aec_t* aec;  // owned from init to uninit; null when the type had none
  uint32_t aec_type;   // CIR_VQE_AEC_TYPE_*
  cir_node_aec_attrs_t attrs;    // active
  cir_node_aec_attrs_t pending;  // what 0x102 writes
  cir_node_vqe_attr_t attr;
  cir_audio_util_band_filter_t* filter;      // capture block
  cir_audio_util_band_filter_t* ref_filter;  // reference block
  cir_audio_util_band_filter_t* probe_filter[2];  // "ref" and "tar" probe copies
  uint8_t echo_path_change;  // for the next capture block only
  int32_t echo_out;          // the canceller's echo answer of the last block
  cir_mediaprobe_t* probes[2];  // "ref", "tar"
} cir_node_aec_t;

// The intensity change of 0x104 and cir_node_aec_modify_intensity.
int32_t _node_aec_modify_intensity(cir_node_aec_t* node, int32_t intensity);
