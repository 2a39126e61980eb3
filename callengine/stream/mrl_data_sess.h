// Data sessions (tag "mDATASESS"): application data of a call over one MXTP
// stream of the call's data transport. A send session (TX) wraps an MXTP
// send session, a receive session (RX) an MXTP receive session the peer
// opened. The session maps the MXTP session's events to its own status,
// keeps received frames whose sender cannot be named yet in a bounded
// pending list, and reports status changes, final statistics and exceptions
// through the callbacks of its creator (the call).
//
// Threads: the public functions may be called on any thread; apart from
// mrl_data_sess_send_frame, which sends at once, they only check, retain
// and post to the session's work queue. Status changes, destination updates
// and the pending list run on that queue (the call's); received data and
// completions run on the callback work queue; MXTP frames arrive on the
// media engine's thread and are only posted.
//
// Lifetime: reference counted; the creator holds the first reference, a
// successful open adds one that MXTP_SESS_CLOSED gives back (a closing
// transport closes its MXTP sessions, so it comes at the latest then), every
// posted task and the pending timer hold their own. A receive session takes
// its frame callback back from the MXTP session before its memory goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_event.h"
#include "media/core/cir_frame.h"
#include "media/transport/cir_mxtp_trans.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_data_sess mrl_data_sess_t;
struct mrl_peer_id;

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
// The same numbers as the MXTP send session's types.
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
// Close reasons: 0 another text, 1 no text, 2 the peer does not know the
// stream ("UnknownStrmID"), 3 it received too much ("ErrOverRxBytes").
enum mrl_data_sess_close_reason : int32_t {
  MRL_DATA_SESS_CLOSE_REASON_OTHER = 0,
  MRL_DATA_SESS_CLOSE_REASON_NONE = 1,
  MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID = 2,
  MRL_DATA_SESS_CLOSE_REASON_OVER_RX_BYTES = 3,
};
// The stream ids the call hands out to data sessions.
enum : uint32_t { MRL_DATA_SESS_STREAM_ID_MIN = 100, MRL_DATA_SESS_STREAM_ID_MAX = 1000 };
// Bounds of a receive session's pending list: beyond either, the oldest
// pending frame is dropped.
enum : uint64_t {
  MRL_DATA_SESS_PENDING_MAX_FRAMES = 1024,
  MRL_DATA_SESS_PENDING_MAX_BYTES = 4ull * 1024 * 1024,
};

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

// Records handed to the creator's callbacks (valid during the call).
typedef struct mrl_data_sess_status_evt {
  mrl_data_sess_t* sess;
  int32_t status;        // mrl_data_sess_status
  int32_t close_reason;  // mrl_data_sess_close_reason of the reason text (CLOSING)
} mrl_data_sess_status_evt_t;
typedef struct mrl_data_sess_stat_evt {
  mrl_data_sess_t* sess;
  // The MXTP session's final statistics: cir_mxtp_sess_tx_stat_t for a send
  // session, cir_mxtp_sess_rx_stat_t for a receive session; may be null.
  const void* stat;
} mrl_data_sess_stat_evt_t;
typedef struct mrl_data_sess_exception_evt {
  mrl_data_sess_t* sess;
  int32_t exception;  // mrl_data_sess_exception
  bool on;
} mrl_data_sess_exception_evt_t;

typedef void (*mrl_data_sess_on_status_fn)(const mrl_data_sess_status_evt_t* evt, void* user_data);
typedef void (*mrl_data_sess_on_stat_fn)(const mrl_data_sess_stat_evt_t* evt, void* user_data);
typedef void (*mrl_data_sess_on_exception_fn)(const mrl_data_sess_exception_evt_t* evt, void* user_data);
// A send session's destination: the source id of that member, 0 when unknown.
typedef uint32_t (*mrl_data_sess_query_dest_fn)(const char* userid, const char* svc_id, void* user_data);
// A receive session's sender: the member that sends with `srcid` as a new
// reference (released by the session), or null.
typedef struct mrl_peer_id* (*mrl_data_sess_query_src_fn)(void* sess, uint32_t srcid, void* user_data);

// Create record (filled by the call's tasks).
typedef struct mrl_data_sess_param {
  osm_workqueue_t* wq;
  osm_workqueue_t* cb_wq;
  osm_evtq_t* evtq;  // the call's event queue, or null
  const char* svc_id;
  uint32_t stream_id;
  mrl_data_sess_on_status_fn on_status;        // required
  mrl_data_sess_on_stat_fn on_stat;            // or null
  mrl_data_sess_on_exception_fn on_exception;  // or null
  mrl_data_sess_query_dest_fn on_query_dest;   // send sessions; null outside a conference
  void* user_data;
  int32_t type;  // send sessions
  mrl_data_sess_rx_fn rx_cb;  // receive sessions
  void* rx_user_data;
  // Pending-list bounds of a receive session; 0 takes the defaults.
  uint64_t pending_max_frames;
  uint64_t pending_max_bytes;
} mrl_data_sess_param_t;

typedef struct mrl_data_sess_reject {
  const char* svc_id;
  uint32_t stream_id;
  int32_t close_reason;
} mrl_data_sess_reject_t;

// ---- creation and transport side ------------------------------------------------

mrl_data_sess_t* _mrl_data_sess_tx_create(cir_mxtp_trans_t* trans, const mrl_data_sess_param_t* param);
mrl_data_sess_t* _mrl_data_sess_rx_create(cir_mxtp_trans_t* trans, const mrl_data_sess_param_t* param);
bool _mrl_data_sess_rx_reject(cir_mxtp_trans_t* trans, const mrl_data_sess_reject_t* reject);
// The data transport hands a receive session its sender query just before
// it dispatches MXTP_SESS_OPENED.
void _mrl_data_sess_register_userid_query_cb(mrl_data_sess_t* sess, mrl_data_sess_query_src_fn query, void* ctx);
// Every MXTP session event of the session (on the session's work queue).
void _mrl_data_sess_dispatch_cir_event(mrl_data_sess_t* sess, cir_event_t* event);
// Asks the MXTP session for its statistics report (control 8193).
void _mrl_data_sess_request_stat(mrl_data_sess_t* sess);

// ---- public ----------------------------------------------------------------------

bool mrl_data_sess_retain(mrl_data_sess_t* sess);
void mrl_data_sess_release(mrl_data_sess_t* sess);
// Opens a CREATED session; the completion runs once on the callback queue.
// False at once for a session being released, not CREATED, or no memory.
bool mrl_data_sess_open(mrl_data_sess_t* sess, mrl_data_sess_completion_fn cb, void* user_data);
// True when the sending session's MXTP session took the frame; false while
// it is not OPENED, for a receiving session or an invalidated destination.
bool mrl_data_sess_send_frame(mrl_data_sess_t* sess, const mrl_data_sess_send_frm_t* frame);
// Directs a sending session to one member (none: every member); the
// completion (may be null) gets 0 or 1.
bool mrl_data_sess_set_dest_user(mrl_data_sess_t* sess, const char* userid, const char* svc_id,
                                 mrl_data_sess_completion_fn cb, void* user_data);
void mrl_data_sess_set_finalizer(mrl_data_sess_t* sess, mrl_data_sess_finalizer_fn fn, void* user_data);
// "TX" or "RX", the stream id and the service id run together.
const char* mrl_data_sess_get_desc(mrl_data_sess_t* sess);
osm_obj_t* mrl_data_sess_get_obj(mrl_data_sess_t* sess);
int32_t mrl_data_sess_get_direction(mrl_data_sess_t* sess);  // mrl_data_sess_dir
const char* mrl_data_sess_get_service_id(mrl_data_sess_t* sess);
uint32_t mrl_data_sess_get_stream_id(mrl_data_sess_t* sess);
int32_t mrl_data_sess_get_status(mrl_data_sess_t* sess);
// Frames waiting for their sender to be named, and their bytes.
size_t mrl_data_sess_get_pending_count(mrl_data_sess_t* sess);
uint64_t mrl_data_sess_get_pending_bytes(mrl_data_sess_t* sess);
// The four values of the latest statistics report.
void mrl_data_sess_get_stat(mrl_data_sess_t* sess, uint64_t out[4]);

const char* mrl_data_sess_type_str(int32_t type);
const char* mrl_data_sess_status_str(int32_t status);
const char* mrl_data_sess_evt_str(int32_t evt);
const char* mrl_data_sess_exception_str(int32_t exception);
const char* mrl_data_sess_dir_str(int32_t dir);
