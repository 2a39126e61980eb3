// Inside the clipping-detector node: its instance record.
#pragma once

#include "media/nodes/cir_node_cd.h"
#include "media/nodes/cir_node_vqe.h"

typedef struct cir_node_cd {
  cir_module_t mod;
  cir_node_vqe_attr_t attr;
  double thresh;          // active overflow threshold, fraction of full scale
  double pending_thresh;  // what 0x102 writes
  cir_mediaprobe_t* probe;
} cir_node_cd_t;

// Default and bounds of the threshold: single-precision values widened.
inline constexpr double kCirNodeCdDefault = static_cast<double>(0.9f);
inline constexpr double kCirNodeCdMin = static_cast<double>(0.1f);
inline constexpr double kCirNodeCdMax = 1.0;
