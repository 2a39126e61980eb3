// Inside the pack node: its instance record.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_pack.h"
#include "media/transport/cir_adio_tqa2.h"

typedef struct cir_node_pack {
  cir_module_t mod;
  cir_adio_packetizer_t* packetizer;  // made at open, released at close
  uint32_t vsd_options;               // CIR_NODE_PACK_VSD_* from the init argument
  bool vsd_enabled;
  bool in_dtx;
  uint32_t chunk_id;  // talk spurts since open
  bool mark_next;     // the next packet starts a chunk
  bool high_prio;
} cir_node_pack_t;
