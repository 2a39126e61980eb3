// Inside the noise-suppressor node: its instance record.
#pragma once

#include "media/nodes/cir_node_ns.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/vqe/cir_vqe_ns.h"

typedef struct cir_node_ns_attrs {
  int32_t intensity;  // 0..3
  int32_t bypass;     // 0 normal, 1 bypass
} cir_node_ns_attrs_t;

typedef struct cir_node_ns {
  cir_module_t mod;
  cir_vqe_ns_t* ns;  // the flow's suppressor, shared with "pre_ns"
  uint32_t ns_type;  // CIR_VQE_NS_TYPE_*
  cir_node_ns_attrs_t attrs;    // active
  cir_node_ns_attrs_t pending;  // what 0x102 writes
  cir_node_vqe_attr_t attr;
  cir_audio_util_band_filter_t* filter;        // the block
  cir_audio_util_band_filter_t* probe_filter;  // the probe copy
  cir_mediaprobe_t* probe;
} cir_node_ns_t;
