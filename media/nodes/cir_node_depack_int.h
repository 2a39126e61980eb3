// Inside the depack node: its instance record.
#pragma once

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_depack.h"
#include "media/transport/cir_adio_tqa2.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mempool.h"

typedef struct cir_node_depack {
  cir_module_t mod;
  cir_adio_depacketizer_t* depacketizer;  // made at open, released at close
  osm_array_t* frames;                    // the frames of the packet being split
  osm_mempool_t* contributors_pool;       // "dp.pl.contributors", for the lists the packets carry
} cir_node_depack_t;
