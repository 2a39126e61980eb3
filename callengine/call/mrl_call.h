// The call object of the call engine: its creation by the engine manager,
// its state machine and the records with which it reports state changes and
// events to the application on the engine's callback queue "mrl-cbq".
//
// A call is a reference-counted runtime object (it begins with osm_obj_t),
// created in the engine zone with the engine's callback queue and media-engine
// instance. Its destroy function takes it out of the manager's call list
// (_mrl_man_remove_call_node) when the last reference goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_param.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_error.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_call mrl_call_t;

// A new call with one reference in `zone` (retained by the call), running its
// application callbacks on `cb_q`; null with `err` filled (code 500) on failure.
extern "C" mrl_call_t* _mrl_call_create(osm_zone_t* zone, osm_workqueue_t* cb_q, cir_inst_t* inst, osm_error_t* err);

// Posts a network change with `reason` to the call's own work queue and
// returns true at once; false with `err` filled: 500/1 "null-call" for a null
// call, 500/2 "call-arg alloc failed" when the task cannot be made.
extern "C" bool _mrl_call_set_network_changed(mrl_call_t* call, int32_t reason, osm_error_t* err);

// Registers the call's entry points above with the engine manager
// (mrl_man_set_call_ops), which makes and tells calls through them. Whoever
// starts the engine with mrl_man_init calls this first; calling it again
// changes nothing.
extern "C" void mrl_call_register_man_ops(void);

// The call's destroy function (reference count reached 0).
void mrl_call_obj_release(void* call);

// ---- records handed to the application ----------------------------------

enum : uint32_t { MRL_CALL_CST_MAX_FEATS = 31, MRL_CALL_XCHG_DATA_MAX = 300 };

// One state change, valid while the state callback runs.
struct mrl_call_cst {
  mrl_call_t* call;
  int32_t state;  // mrl_call_state
  void* user_data;  // cb.user_data of the call parameters
  union {
    struct {
      int32_t rel_code;  // QUARN_REL_CODE
      char rel_phrase[256];
      char releaser[128];
      char user_rel_code[512];
    } released;
    struct {
      uint8_t e2ee_negoed;
      uint8_t avc_negoed;
      uint8_t* xchg_data;  // copy owned by the record, or null
      uint64_t xchg_data_len;
      uint32_t feat_ids[MRL_CALL_CST_MAX_FEATS];
      uint32_t feat_cnt;
    } comm;
    struct {
      uint8_t* xchg_data;
      uint64_t xchg_data_len;
      uint32_t feat_ids[MRL_CALL_CST_MAX_FEATS];
      uint32_t feat_cnt;
    } r_new_comm;
  } u;
};

// The peer's exchange data and feature ids that a COMM or R_NEW_COMM change
// carries (built from a CONN request or a VERIFY response).
typedef struct mrl_call_oparam {
  const uint8_t* xchg_data;  // at most MRL_CALL_XCHG_DATA_MAX bytes, or null
  size_t xchg_data_len;
  uint32_t feat_ids[32];
  uint32_t feat_cnt;  // at most 32; the record keeps 31
} mrl_call_oparam_t;

// One call event, valid while the event callback runs.
struct mrl_call_evt_data {
  mrl_call_t* call;
  int32_t evt;  // mrl_call_evt
  void* data;  // copy owned by the record (or the caller's object), or null
  void* user_data;
};

typedef void (*mrl_call_release_fn)(mrl_call_t* call, void* user_data);
typedef void (*mrl_call_free_fn)(void* data);

// Details of an application-data result (texts and bytes valid during the callback).
typedef struct mrl_call_app_data_result {
  const char* userid;
  const char* svc_id;
  const char* data_type;
  const uint8_t* data;
  size_t len;
} mrl_call_app_data_result_t;
typedef void (*mrl_call_app_data_result_fn)(mrl_call_t* call, const mrl_call_app_data_result_t* details,
                                            int32_t result, void* user_data);
// A received application-data request: the request and the answer to fill.
typedef void (*mrl_call_app_data_rx_fn)(mrl_call_t* call, void* req, void* rsp, void* user_data);

// Channel updates and completions of conference channels.
enum : uint32_t { MRL_CALL_CHAN_MAX_PEERS = 100 };
typedef struct mrl_call_chan_peer {
  const char* userid;
  const char* svc_id;  // or null
} mrl_call_chan_peer_t;
typedef struct mrl_call_chan_participants {
  const char* chan;
  uint32_t subscribed_cnt;
  mrl_call_chan_peer_t subscribed[MRL_CALL_CHAN_MAX_PEERS];
  uint32_t unsubscribed_cnt;
  mrl_call_chan_peer_t unsubscribed[MRL_CALL_CHAN_MAX_PEERS];
} mrl_call_chan_participants_t;
typedef void (*mrl_call_chan_participants_fn)(mrl_call_t* call, const mrl_call_chan_participants_t* update,
                                              void* user_data);
typedef void (*mrl_call_subscribe_fn)(mrl_call_t* call, int32_t result, int32_t reason, void* user_data);

// One member's media change in a channel: the two media-flag values of the
// conference's update (before, now).
typedef struct mrl_call_chan_media_upd {
  const char* userid;
  const char* svc_id;  // or null
  uint32_t prev_media;
  uint32_t media;
} mrl_call_chan_media_upd_t;
typedef struct mrl_call_chan_media_update {
  const char* chan;
  uint32_t count;  // at most MRL_CALL_CHAN_MAX_PEERS
  mrl_call_chan_media_upd_t updates[MRL_CALL_CHAN_MAX_PEERS];
} mrl_call_chan_media_update_t;
typedef void (*mrl_call_chan_media_update_fn)(mrl_call_t* call, const mrl_call_chan_media_update_t* update,
                                              void* user_data);

// A channel subscription as the application hands it over (copied whole):
// the channel name, the member-notification type
// (mrl_call_chan_participant_noti_type), whether media updates are wanted, and
// the two update handlers with their user data.
struct mrl_call_chan_subs_param {
  char chan_name[16];  // NUL-terminated
  int32_t noti_type;
  uint8_t rx_media_update;
  mrl_call_chan_participants_fn on_participants_update;
  mrl_call_chan_media_update_fn on_media_update;
  void* user_data;
};
static_assert(sizeof(mrl_call_chan_subs_param_t) == 48, "three 16-byte values");

// Results of participants' stream requests: (call, result mrl_result, the
// request items, reason text or null, user data); of a single video-stream
// request: (call, result, received and requested mrl_video_res, reason, user data).
typedef void (*mrl_call_strm_req_result_fn)(mrl_call_t* call, int32_t result, osm_array_t* items, const char* desc,
                                            void* user_data);
typedef void (*mrl_call_single_vid_req_result_fn)(mrl_call_t* call, int32_t result, uint32_t recved_res,
                                                  uint32_t requested_res, const char* desc, void* user_data);

// Completion of a media start or stop: (call, result mrl_result, user data).
typedef void (*mrl_call_media_ctrl_fn)(mrl_call_t* call, int32_t result, void* user_data);

// Starts or stops the call's media of one type (mrl_media_type) through the
// STRM_CTRL handshake with the peer, on the call's work queue. The
// completion (may be null) runs once on the callback queue with
// MRL_RESULT_OK or NOK. A stop carries an mrl_call_rel_code. False with
// `err` "null-call" (1) for no call; nothing is queued then.
bool mrl_call_media_start(mrl_call_t* call, int32_t media_type, mrl_call_media_ctrl_fn cb, void* user_data,
                          osm_error_t* err);
bool mrl_call_media_stop(mrl_call_t* call, int32_t media_type, int32_t rel_code, mrl_call_media_ctrl_fn cb,
                         void* user_data, osm_error_t* err);

// ---- making, answering and ending a 1:1 call ----------------------------
//
// Each request checks its arguments on the caller's thread, copies what it
// needs and posts the work to the call's work queue; the outcome arrives as
// state changes and events on the callback queue. False (with `err`, which
// may be null, filled: code 500, sub-code 1 argument or 2 resource) when
// nothing was queued.

// The other party of a 1:1 call: user id, zone and optional service id
// (empty for none).
typedef struct mrl_call_peer {
  char userid[512];
  char zone[128];
  char svc_id[1024];
} mrl_call_peer_t;

// Application data for the peer that travels with the set-up (initiator) or
// the connect (responder); a length of 0 means none.
typedef struct mrl_call_xchg_data {
  uint8_t data[MRL_CALL_XCHG_DATA_MAX];
  uint64_t len;
} mrl_call_xchg_data_t;

// Starts the outgoing call (role INITIATOR) with a copy of `param`.
bool mrl_call_initiate_call(mrl_call_t* call, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                            const mrl_call_xchg_data_t* xchg, osm_error_t* err);
// Answers the incoming call (role RESPONDER) of the communication id `comm_id`.
bool mrl_call_respond_call(mrl_call_t* call, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                           const char* comm_id, osm_error_t* err);
// A conference's room and servers: the room id, the relay server's zone and
// host, its UDP port, the media relay host, the room's service id, the
// conference type (0 group call, 1 sub-group call) and the
// access-network-unavailable count the call takes over.
typedef struct mrl_conf_param {
  char room_id[128];
  char room_svr_zone[128];
  char room_svr_hn[128];
  int32_t room_svr_port;
  char mds_hn[128];
  char room_svc_id[1024];
  int32_t conf_type;
  uint8_t acc_net_unavail_cnt;
} mrl_conf_param_t;

// Joins the conference of `conf` (role PARTICIPANT) with a copy of `param`.
bool mrl_call_participate_conference(mrl_call_t* call, const mrl_call_param_t* param, const mrl_conf_param_t* conf,
                                     osm_error_t* err);
// Subscribes the conference channel of `param` (copied whole; its name must
// not be empty): the completion runs once on the callback queue with
// (call, MRL_RESULT_OK or NOK, QUARN_REL_CODE release code, user data);
// afterwards the record's handlers receive the channel's participants and
// media updates. False, with nothing queued, for no call, no record or an
// empty name.
extern "C" bool mrl_call_subscribe_channel(mrl_call_t* call, const mrl_call_chan_subs_param_t* param,
                                           mrl_call_subscribe_fn cb, void* user_data);
// Leaves the channel `chan_name`; the completion as for a subscription.
// False for no call or no (or an empty) name.
extern "C" bool mrl_call_unsubscribe_channel(mrl_call_t* call, const char* chan_name, mrl_call_subscribe_fn cb,
                                             void* user_data);
// Asks the server for (REQ_START) or stops (REQ_STOP) the streams of the
// items (mrl_call_vid_strm_req_t) of `items`, which the call retains while
// the request runs. The completion (may be null) runs once on the callback
// queue. False, with nothing queued, for no call, no or an empty array, or
// more than 50 items.
extern "C" bool mrl_call_request_participants_streams(mrl_call_t* call, osm_array_t* items,
                                                      mrl_call_strm_req_result_fn cb, void* user_data);
// Accepts the verified call with the media bits the user takes.
bool mrl_call_accept_call(mrl_call_t* call, uint32_t media, const mrl_call_xchg_data_t* xchg, osm_error_t* err);
// Ends the call with a QUARN_REL_CODE release cause, a release phrase and the
// application's release-code text (both optional); RELEASED follows.
bool mrl_call_disconnect_with_phrase(mrl_call_t* call, int32_t rel_code, const char* phrase, const char* user_rel_code,
                                     osm_error_t* err);
// Tells the call's audio which hardware (mrl_audio_hw_type) plays how loud
// (mrl_audio_hw_loudness); `reset` starts the adaptation anew.
bool mrl_call_media_audio_notify_hw_loudness(mrl_call_t* call, int32_t hw_type, int32_t loudness, bool reset);
// The negotiated media bits (MRL_MEDIA_AUDIO, _VIDEO, _DATA). 0 with `err`
// written ("null-call" 1, "not-negoed-yet" 3) on failure; untouched otherwise.
uint32_t mrl_call_get_negoed_media(mrl_call_t* call, osm_error_t* err);
// The call's statistics as a JSON text (the caller releases it); none for
// no call.
osm_ostr_t* mrl_call_encode_stat(mrl_call_t* call, int32_t option);

// Payload of ACCESS_NET_UNAVAIL: whether the local access network is the
// one gone, the seconds until the call is released, and the user whose
// network is gone (text released by the event's free function).
typedef struct mrl_call_acc_net_unavail {
  bool local;
  uint32_t release_after_sec;
  osm_ostr_t* src_userid;
} mrl_call_acc_net_unavail_t;
static_assert(sizeof(mrl_call_acc_net_unavail_t) == 16, "the event's 16-byte record");

// Payload of ACCESS_NET_RECONNECTED: local side, the user whose network came
// back, and the reconnection reason bits (mrl_call_net_reconn_reason_e).
typedef struct mrl_call_acc_net_reconn {
  bool local;
  osm_ostr_t* src_userid;
  uint32_t reason;
} mrl_call_acc_net_reconn_t;
static_assert(sizeof(mrl_call_acc_net_reconn_t) == 24 && offsetof(mrl_call_acc_net_reconn_t, reason) == 16,
              "the event's 24-byte record, reason at byte 16");

// A data-session event handed to the parameters' data.cb_event (valid while
// it runs); `evt` is mrl_data_sess_evt (0 INCOMING, 1 STATUS_CHANGED, 2 EXCEPTION).
struct mrl_call_data_evt {
  int32_t evt;
  union {
    struct {
      uint32_t stream_id;
      const char* svc_id;
      int32_t type;  // data-session type offered
    } incoming;
    struct {
      mrl_data_sess_t* sess;
      int32_t status;  // data-session status
      int32_t reason;  // close reason, only with CLOSING (3)
    } status_changed;
    struct {
      mrl_data_sess_t* sess;
      int32_t exception;
      bool on;
    } exception;
  } u;
};
typedef struct mrl_call_data_evt mrl_call_data_evt_t;

// ---- the call object ------------------------------------------------------

// "#mrc%p", or "null-call".
const char* mrl_call_get_name(mrl_call_t* call);
int32_t mrl_call_get_role(mrl_call_t* call);
int32_t mrl_call_get_comm_type(mrl_call_t* call);
int32_t _mrl_call_get_state(mrl_call_t* call);
mrl_call_param_t* _mrl_call_get_call_param(mrl_call_t* call);
osm_workqueue_t* _mrl_call_get_cbq(mrl_call_t* call);
osm_workqueue_t* _mrl_call_get_wq(mrl_call_t* call);
osm_evtq_t* _mrl_call_get_evtq(mrl_call_t* call);
cir_inst_t* _mrl_call_get_cir_inst(mrl_call_t* call);
// The call's media channel (none once RELEASED), media-set array and proxy
// session set; none for no call.
struct mrl_call_mchan* _mrl_call_get_mchan(mrl_call_t* call);
osm_array_t* _mrl_call_get_media_arr(mrl_call_t* call);
extern "C" struct mrl_psess* _mrl_call_get_sess(mrl_call_t* call);
// The call's participant-protocol client, made on first use on the call's
// work queue; none for no call or a role without one.
struct qrn_umbel* _mrl_call_get_umbel(mrl_call_t* call);
// Creates a stream in the call's media set of `media_type` (data sets: the
// data-service type `index`) from the source to the destination identity,
// on the channel `chan_name` and `chan_id`, and opens it with the media and
// FEC source ids, started when `start` is set. The new stream with one
// reference for the caller (the media set keeps its own), or none.
mrl_stream_t* _mrl_call_add_stream(mrl_call_t* call, uint32_t media_type, uint32_t index, const char* src_userid,
                                   const char* src_svc_id, const char* dst_userid, const char* dst_svc_id,
                                   osm_ostr_t* chan_name, uint32_t chan_id, uint32_t media_srcid, uint32_t fec_srcid,
                                   bool start);
// Own and peer ids; none for no call, a call in IDLE or an empty text.
const char* _mrl_call_get_my_userid(mrl_call_t* call);
const char* _mrl_call_get_my_svc_id(mrl_call_t* call);
const char* _mrl_call_get_peer_userid(mrl_call_t* call);
const char* _mrl_call_get_peer_svc_id(mrl_call_t* call);
const char* mrl_call_get_comm_id(mrl_call_t* call);
mrl_config_t* mrl_call_get_config(mrl_call_t* call);
// In COMM the running duration in ms; otherwise the stored one (0 until RELEASED).
int64_t mrl_call_get_comm_duration(mrl_call_t* call);
// The conference (PARTICIPANT only) and its participant-info list; none for
// no call or no conference.
mrl_conf_t* _mrl_call_get_conf(mrl_call_t* call);
osm_array_t* _mrl_call_get_conf_members(mrl_call_t* call);
// The receive source id negotiated for `media_type`; 0 for no call or
// nothing negotiated.
uint32_t _mrl_call_get_negoed_rx_srcid(mrl_call_t* call, int32_t media_type);
mrl_stat_t* _mrl_call_get_stat(mrl_call_t* call);

// Current connection facts for the SDK core's debug monitor (texts
// NUL-terminated), copied out whole.
typedef struct mrl_call_dbg_mon_info {
  char net_type[16];  // access-network type name
  char conf_mix[128];  // "mix:%s vds:%s"
  char sess_remote[128];  // signalling session's remote address
  char sess_transport[16];  // its transport kind name
  char mchan[128];  // media channel text
  char mchan_desc[32];  // media channel description
  char rctrl[128];  // rate-control text
  uint8_t mxtp_cnt[2][16];  // data-transport counters
} mrl_call_dbg_mon_info_t;
static_assert(sizeof(mrl_call_dbg_mon_info_t) == 608, "the block's fixed layout");
// Copies the block into `out`; nothing for no call or no buffer.
void mrl_call_get_dbg_mon_info(mrl_call_t* call, mrl_call_dbg_mon_info_t* out);
// Whether DBG_MON_INTV_MS of the call's configuration is above 0.
bool mrl_call_is_dbg_mon_enabled(mrl_call_t* call);

void mrl_call_set_evt_cb(mrl_call_t* call, mrl_call_release_fn fn, void* user_data);
// Once each; a second call fails and changes nothing.
bool mrl_call_set_role(mrl_call_t* call, int32_t role);
bool mrl_call_set_comm_type(mrl_call_t* call, int32_t type);
// A new version-4 UUID text as the communication id; false ("uuid un-parse
// error!") leaves the id empty.
bool mrl_call_gen_commid(mrl_call_t* call);

// The only way the state changes; on the call's work queue. `oparam` is read
// for COMM (initiator) and R_NEW_COMM.
void mrl_call_event_state_change(mrl_call_t* call, int32_t state, const mrl_call_oparam_t* oparam, int32_t line);
// The release cause, releaser, phrase and user release code that the next
// change to RELEASED reports (texts may be null).
void _mrl_call_set_rel_info(mrl_call_t* call, int32_t rel_code, const char* releaser, const char* phrase,
                            const char* user_rel_code);

// ---- events to the application (non-blocking) ---------------------------

// Copies `len` bytes of `data` into the event record; after the callback
// `free_fn` runs on that copy (releasing what it refers to), then the copy
// is freed.
void _mrl_call_event_release_event(mrl_call_t* call, int32_t evt, const void* data, size_t len,
                                   mrl_call_free_fn free_fn, int32_t line);
// Hands `data` itself over; `obj` stays retained until the callback has run.
void _mrl_call_event_release_event_with_obj(mrl_call_t* call, int32_t evt, void* obj, void* data, int32_t line);
void _mrl_call_event_release_mevent(mrl_call_t* call, mrl_call_mevt_data_t* mevt, int32_t line);
// `subscribed` and `unsubscribed` hold mrl_peer_id_t objects; at most 100 of each are delivered.
void _mrl_call_event_release_chan_participants_update(mrl_call_t* call, const char* chan, osm_array_t* subscribed,
                                                      osm_array_t* unsubscribed, mrl_call_chan_participants_fn cb,
                                                      void* user_data);
void _mrl_call_event_release_subscribe_completion(mrl_call_t* call, int32_t result, int32_t reason,
                                                  mrl_call_subscribe_fn cb, void* user_data);
// `updates` holds mrl_conf_member_media_t items; at most 100 are delivered.
void _mrl_call_event_release_chan_media_update(mrl_call_t* call, const char* chan, osm_array_t* updates,
                                               mrl_call_chan_media_update_fn cb, void* user_data);
// Internal event 108 ("participants-update") with the list of disconnect
// parameters of the members who left, or none.
void _mrl_call_notify_participants_update(mrl_call_t* call, osm_array_t* participants);
// Post the result of a participants' stream request (items: the request
// array, retained until the callback ran) or of a single video-stream
// request; nothing without a callback or for a call being released.
void _mrl_call_release_request_participants_streams_result(mrl_call_t* call, int32_t result, const char* desc,
                                                           osm_array_t* items, mrl_call_strm_req_result_fn cb,
                                                           void* user_data);
void _mrl_call_release_request_single_vid_stream_result(mrl_call_t* call, int32_t result, uint32_t recved_res,
                                                        uint32_t requested_res, const char* desc,
                                                        mrl_call_single_vid_req_result_fn cb, void* user_data);
