// What the call calls of the layer beside it: the statistics (its own
// header, callengine/mediaset/mrl_stat.h), media sets,
// conference, data transport, rate control and stream specs that a call owns,
// and the data sessions whose events it delivers. The modules that own these
// functions define them (callengine/mediaset/ and callengine/stream/); this
// header declares only the entry points the call object itself uses, with
// their owners' signatures.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_stat.h"
#include "callengine/mediaset/mrl_strm_spec.h"
#include "callengine/stream/mrl_data_sess.h"
#include "runtime/osm_array.h"
#include "runtime/osm_obj.h"

typedef struct mrl_call_chan_subs_param mrl_call_chan_subs_param_t;

// ---- data sessions (the session itself: callengine/stream/mrl_data_sess.h) ----

struct mrl_call;
// A data session of the call's data transport for `stream_id` (100 to 1000),
// created on the call's work queue with the caller's reference; none for an
// argument fault or a call being released. Sending sessions carry a
// mrl_data_sess_type; receiving ones hand every frame to `rx_cb`.
mrl_data_sess_t* mrl_call_data_sess_tx_create(struct mrl_call* call, const char* svc_id, uint32_t stream_id,
                                              int32_t type);
mrl_data_sess_t* mrl_call_data_sess_rx_create(struct mrl_call* call, const char* svc_id, uint32_t stream_id,
                                              mrl_data_sess_rx_fn rx_cb, void* user_data);
// Refuses the peer's offered stream with a close reason above 0.
bool mrl_call_data_sess_rx_reject(struct mrl_call* call, const char* svc_id, uint32_t stream_id,
                                  int32_t close_reason);
