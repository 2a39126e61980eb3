// The conference server settings of a participating call, taken from the
// call's configuration when it has them. Internal to call control; runs on
// the call's work queue, when a conference call makes its
// participant-protocol client.
#pragma once

#include "callengine/call/mrl_call.h"

// CONF_ROOM_SVR_ZONE, CONF_ROOM_SVR_HOSTNAME, CONF_MDS_HOSTNAME (each cut to
// 127 characters) and CONF_ROOM_SVR_PORT replace the call's room-server
// zone, host, media-server host and port when configured.
void _conf_load_config_params(mrl_call_t* call);
