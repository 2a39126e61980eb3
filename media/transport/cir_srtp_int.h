// Internals of the SRTP context.
#pragma once

#include <srtp2/srtp.h>

#include "media/transport/cir_srtp.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ratelog.h"

struct cir_srtp {
  osm_obj_t obj;          // label: the name given at creation
  osm_obj_t* parent;      // retained with the label "SRTP", or null
  srtp_t session;         // null for a pass-through context
  srtp_policy_t policy;
  uint8_t* key;           // retained runtime block, or null
  bool created;
  bool pass_through;      // suite NULL
  // Refused packets are anyone's to send: said at most once a second
  // (zero-filled is the fresh state).
  osm_ratelog_t unprotect_log;
};
