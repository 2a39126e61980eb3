// Inside the gateway audio packetizer: its instance record.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_q2w_aud_pack.h"

typedef struct cir_node_q2w_aud_pack {
  cir_module_t mod;
  uint32_t ali_id;  // audio-level element id; 0 = off; reset by open
} cir_node_q2w_aud_pack_t;
