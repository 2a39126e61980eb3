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

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_param.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_error.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_call mrl_call_t;

// Reasons of a network change handed to a call.
enum mrl_call_net_reconn_reason_e : int32_t {
  MRL_CALL_NET_RECONN_NONE = 0,
  MRL_CALL_NET_RECONN_NET_CHANGED = 1,
  MRL_CALL_NET_RECONN_DETECT_AVAIL = 2,
};

// A new call with one reference in `zone` (retained by the call), running its
// application callbacks on `cb_q`; null with `err` filled (code 500) on failure.
mrl_call_t* _mrl_call_create(osm_zone_t* zone, osm_workqueue_t* cb_q, cir_inst_t* inst, osm_error_t* err);

// Posts a network change with `reason` to the call's own work queue and
// returns true at once; false with `err` filled: 500/1 "null-call" for a null
// call, 500/2 "call-arg alloc failed" when the task cannot be made.
bool _mrl_call_set_network_changed(mrl_call_t* call, int32_t reason, osm_error_t* err);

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
struct mrl_psess* _mrl_call_get_sess(mrl_call_t* call);
// Own and peer ids; none for no call, a call in IDLE or an empty text.
const char* _mrl_call_get_my_userid(mrl_call_t* call);
const char* _mrl_call_get_my_svc_id(mrl_call_t* call);
const char* _mrl_call_get_peer_userid(mrl_call_t* call);
const char* _mrl_call_get_peer_svc_id(mrl_call_t* call);
const char* mrl_call_get_comm_id(mrl_call_t* call);
mrl_config_t* mrl_call_get_config(mrl_call_t* call);
// In COMM the running duration in ms; otherwise the stored one (0 until RELEASED).
int64_t mrl_call_get_comm_duration(mrl_call_t* call);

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

// Copies `len` bytes of `data`; `free_fn` runs on the caller's data after
// the callback.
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
// Internal event 108 with the participants array.
void _mrl_call_notify_participants_update(mrl_call_t* call, osm_array_t* participants);
