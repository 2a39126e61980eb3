// Offer/answer negotiation: a local and a remote entity make a third,
// negotiated entity. Sessions pair by name; each pair gives at most one
// session with one common profile, the common directions and limits, RTP and
// FEC parameters, one crypto suite and the common features. Source ids keep
// the answerer's point of view. Key and nonce blocks are shared, not copied.
#pragma once

#include "signalling/halden/hld_entity.h"

// Whose values win where both sides give one.
enum : int {
  HLD_NEGO_REMOTE = 0,        // the remote's, mirrored
  HLD_NEGO_LOCAL = 1,         // the local's
  HLD_NEGO_LOCAL_FIRST = 2,   // the local's, each 0 replaced by the remote's
  HLD_NEGO_REMOTE_FIRST = 3,  // the remote's, each 0 replaced by the local's
};

// The answerer's side: a new entity (role 2, count 1) in the local entity's
// zone, possibly without any session; null only for a missing input.
hld_entity_t* hld_entity_negotiate(hld_entity_t* local, const char* name, hld_entity_t* remote, int policy);

// The offerer's side: applies the received answer to the local entity; a new
// entity (role 1) in the local entity's zone. Sets the answer's role to 2.
// Null only for a missing input.
hld_entity_t* hld_entity_modify_negotiated_for_offerer(hld_entity_t* local, hld_entity_t* answer, const char* name);
