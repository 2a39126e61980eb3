// Inside the session messages: the record around the signalling message.
// Callers hold pointers and use the functions of qrn_sess_msg.h; the module
// (and its tests) include this header.
#pragma once

#include "signalling/qrn_sess_msg.h"

struct qrn_sess_msg {
  osm_obj_t obj;    // "sess-msg"
  qrn_msg_t* msg;   // retained; body case sc_msg
  QuarnScMsg* sc;   // the message's quarn_sc_msg, owned by msg
};
