// Inside the high-pass node: its instance record.
#pragma once

#include "media/nodes/cir_hpf.h"
#include "media/nodes/cir_node_hpf.h"
#include "media/nodes/cir_node_vqe.h"

typedef struct cir_node_hpf {
  cir_module_t mod;
  cir_node_vqe_attr_t attr;
  cir_hpf_t* hpf;  // the flow's filter, not owned
  cir_mediaprobe_t* probe;
} cir_node_hpf_t;

// The cut-off the node passes to the filter.
enum : int32_t { CIR_NODE_HPF_CUTOFF = 3 };
