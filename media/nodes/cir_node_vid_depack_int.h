// Inside the video depack node: its instance record.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_vid_depack.h"

typedef struct cir_node_vid_depack {
  cir_module_t mod;
  uint32_t codec;        // from the attribute; SVC_SW becomes RVK3 (own) or VP8 (standard)
  uint8_t own;           // own flavour (init pack)
  uint32_t cvo_id;       // 0 = none
  uint32_t rotation;     // last decoded rotation
  uint32_t layer_id;     // spatial id high 16 bits, temporal id low 16 bits
  uint8_t simulcast;     // set by CIR_NODE_VID_CTRL_ENABLE_SIMULCAST
  uint32_t res_class;    // cir_video_resolution_type_e
  uint32_t media_type;   // from the attribute; MXTP after CIR_NODE_VID_CTRL_MXTP_IN
  uint32_t rate_bps;     // rate hint, bits per second
  uint8_t layered;       // the attribute's codec was SVC_SW in own-flavour mode
  char label[32];
} cir_node_vid_depack_t;
