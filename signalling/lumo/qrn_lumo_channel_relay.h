// The server-side paths of the media channel: a RELAY channel opens its own
// session to a media relay (OPEN), is bridged by a BRIDGE request from
// either side and can move to a new session to the same relay (REOPEN); a
// MULTIPLEX channel rides on the call's session, is bridged with the channel
// id that the server assigned and can be moved to a replacement session.
// The steps run on the channel's work queue, reached through
// qrn_lumo_channel_open, _bridge and _reopen and the channel's receive
// dispatch (a BRIDGE request from the server side).
#pragma once

#include "signalling/lumo/qrn_lumo_msg.h"
#include "signalling/qrn_sess.h"

// Reopen argument of a MULTIPLEX channel: the replacement session and the
// bridge info whose chan_id becomes the new dst_chan_id. RELAY ignores it.
typedef struct qrn_lumo_channel_reopen_arg {
  qrn_sess_t* sess;
  const qrn_lumo_bridge_info_t* bridge;
} qrn_lumo_channel_reopen_arg_t;
