// Inside the signalling messages: the message record around the decoded
// message. Callers hold message pointers and reach the message through
// qrn_msg_get_msg; the module (and its tests) include this header.
#pragma once

#include "signalling/qrn_msg.h"

struct qrn_msg {
  osm_obj_t obj;  // "qrn-tx-msg" when created, "qrn-rx-msg" when unpacked
  QuarnMsg* msg;  // hdr never null
};
