// Internals of the SRTP nodes.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/transport/cir_node_srtp.h"
#include "media/transport/cir_srtp.h"
#include "runtime/osm_ratelog.h"

typedef struct cir_node_srtp {
  cir_module_t mod;
  cir_srtp_t* srtp;  // the context, or null
  uint8_t* key;      // the node's own copy of the key (runtime block), or null
  uint32_t wnd_size;
  uint32_t crypto_type;
  osm_ratelog_t refuse_log;  // "Failed to unprotect": at most once a second
} cir_node_srtp_t;
