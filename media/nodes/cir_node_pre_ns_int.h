// Inside the noise-suppressor pre-analysis node: its instance record.
#pragma once

#include "media/nodes/cir_node_pre_ns.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/vqe/cir_vqe_ns.h"

typedef struct cir_node_pre_ns {
  cir_module_t mod;
  cir_vqe_ns_t* ns;  // the flow's suppressor, shared with "ns"
  uint32_t ns_type;  // CIR_VQE_NS_TYPE_*
  cir_node_vqe_attr_t attr;
  cir_audio_util_band_filter_t* filter;        // the block
  cir_audio_util_band_filter_t* probe_filter;  // the probe copy
  cir_mediaprobe_t* probe;
} cir_node_pre_ns_t;
