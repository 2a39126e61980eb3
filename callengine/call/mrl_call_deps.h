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
#include "runtime/osm_array.h"
#include "runtime/osm_obj.h"

typedef struct mrl_data_sess mrl_data_sess_t;
typedef struct mrl_call_chan_subs_param mrl_call_chan_subs_param_t;

// ---- data sessions ------------------------------------------------------------

enum mrl_data_sess_evt : int32_t {
  MRL_DATA_SESS_EVT_INCOMING = 0,
  MRL_DATA_SESS_EVT_STATUS_CHANGED = 1,
  MRL_DATA_SESS_EVT_EXCEPTION = 2,
};
enum mrl_data_sess_status : int32_t {
  MRL_DATA_SESS_STATUS_CREATED = 0,
  MRL_DATA_SESS_STATUS_OPENED = 1,
  MRL_DATA_SESS_STATUS_PAUSED = 2,
  MRL_DATA_SESS_STATUS_CLOSING = 3,
  MRL_DATA_SESS_STATUS_CLOSED = 4,
};

enum mrl_data_sess_type : int32_t {
  MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE = 0,
  MRL_DATA_SESS_TYPE_RELIABLE_BYTE = 1,
  MRL_DATA_SESS_TYPE_UNRELIABLE_BYTE = 2,
  MRL_DATA_SESS_TYPE_UNRELIABLE_MESSAGE = 3,
};
enum mrl_data_sess_exception : int32_t {
  MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA = 0,
  MRL_DATA_SESS_EXCEPTION_OVER_RECEIVABLE_BYTES = 1,
};
enum mrl_data_sess_dir : int32_t {
  MRL_DATA_SESS_DIR_TX = 1,
  MRL_DATA_SESS_DIR_RX = 2,
};
// Close reasons: 2 the peer does not know the stream ("UnknownStrmID"), 3
// it received too much ("ErrOverRxBytes").
enum mrl_data_sess_close_reason : int32_t {
  MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID = 2,
  MRL_DATA_SESS_CLOSE_REASON_OVER_RX_BYTES = 3,
};
enum : uint32_t { MRL_DATA_SESS_STREAM_ID_MIN = 100, MRL_DATA_SESS_STREAM_ID_MAX = 1000 };

// One frame handed to a sending data session (copied before the call returns).
typedef struct mrl_data_sess_send_frm {
  const void* data;
  uint32_t len;
  uint64_t timestamp;
  uint8_t flag;  // carried to the receiver unchanged
} mrl_data_sess_send_frm_t;

// One frame a receiving data session delivers, valid during the callback:
// the bytes, their stream offset and the sender's offset, and the sender
// (none for a frame of source 0).
typedef struct mrl_data_sess_rcvd_data {
  const uint8_t* data;
  uint64_t len;
  uint64_t timestamp;
  uint64_t offset;
  uint64_t src_offset;
  uint8_t flag;
  const char* src_userid;
  const char* src_svc_id;
} mrl_data_sess_rcvd_data_t;

// Received frames: (session, frame, user data).
typedef void (*mrl_data_sess_rx_fn)(mrl_data_sess_t* sess, mrl_data_sess_rcvd_data_t* data, void* user_data);
// Completion of an open or a destination change: (0 success or 1 failure, user data).
typedef void (*mrl_data_sess_completion_fn)(int32_t result, void* user_data);
// Called with its user data when the session is destroyed.
typedef void (*mrl_data_sess_finalizer_fn)(void* user_data);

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

bool mrl_data_sess_retain(mrl_data_sess_t* sess);
void mrl_data_sess_release(mrl_data_sess_t* sess);
// Opens a CREATED session; the completion runs once on the callback queue.
// False at once for a session being released, not CREATED, or no memory.
bool mrl_data_sess_open(mrl_data_sess_t* sess, mrl_data_sess_completion_fn cb, void* user_data);
// True when the sending session took the frame; false while it is not
// OPENED, for a receiving session or an invalidated destination.
bool mrl_data_sess_send_frame(mrl_data_sess_t* sess, const mrl_data_sess_send_frm_t* frame);
// Directs a sending session to one member (none: every member); the
// completion (may be null) gets 0 or 1.
bool mrl_data_sess_set_dest_user(mrl_data_sess_t* sess, const char* userid, const char* svc_id,
                                 mrl_data_sess_completion_fn cb, void* user_data);
// Replaces the finaliser.
void mrl_data_sess_set_finalizer(mrl_data_sess_t* sess, mrl_data_sess_finalizer_fn fn, void* user_data);
// "TX" or "RX", the stream id and the service id run together.
const char* mrl_data_sess_get_desc(mrl_data_sess_t* sess);
osm_obj_t* mrl_data_sess_get_obj(mrl_data_sess_t* sess);
int32_t mrl_data_sess_get_direction(mrl_data_sess_t* sess);  // mrl_data_sess_dir
uint32_t mrl_data_sess_get_stream_id(mrl_data_sess_t* sess);
// "INCOMING", "STATUS_CHANGED", "EXCEPTION", else "unknown-mrl-data-sess-evt".
const char* mrl_data_sess_evt_str(int32_t evt);
// "TOO_LONG_QUEUED_DATA", "OVER_RECEIVABLE_BYTES", else "unknown-mrl-data-sess-exception".
const char* mrl_data_sess_exception_str(int32_t exception);
