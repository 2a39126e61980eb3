// The conference record and the internals its three source files share:
// the state (mrl_conf.cpp), the channel subscription (mrl_conf_chan.cpp)
// and the stream requests (mrl_conf_strm_req.cpp).
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_conf_chan_info.h"
#include "callengine/mediaset/mrl_conf_room_info.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_workqueue.h"
#include "signalling/lumo/qrn_lumo_msg.h"

extern const char kMrlConfTag[];

enum : uint32_t {
  MRL_CONF_EVT_CALL_RELEASED = 105,
  MRL_CONF_EVT_SESS_ACTIVATED = 106,
  MRL_CONF_SRCID_QUERY_BATCH = 20,
  MRL_CONF_PULL_MAX_PACKED = 1024,
};
inline constexpr uint64_t kMrlConfSrcidQueryIntvNs = 3000000000ull;

// The conference's references on plain data (texts, value lists, the last
// participants update, the channels by name), ended through their types' own
// release functions when the record's destructor runs, after the finaliser's
// ordered steps.
using mrl_conf_ostr_ref = osm_obj_member<osm_ostr_t, osm_ostr_release>;
using mrl_conf_array_ref = osm_obj_member<osm_array_t, osm_array_release>;
using mrl_conf_map_ref = osm_obj_member<osm_hashmap_t, osm_hashmap_release>;

struct mrl_conf {
  osm_obj_t obj;
  char label[64];  // "conf[%s]%p" of room user id and address
  mrl_conf_ostr_ref room_userid;
  mrl_conf_ostr_ref room_svc_id;  // or none
  mrl_call_t* call;         // retained
  mrl_conf_room_info_t* room;
  osm_hashmap_t* strm_req_map;  // "strm-req-map": request id -> mrl_conf_strm_req_ctx_t
  mrl_conf_map_ref pull_req_map;     // "pull-req-map": request id -> pull context
  mrl_conf_array_ref participants;   // mrl_call_conf_parti_info_t of the last update
  mrl_conf_array_ref srcid_queries;  // plain source ids waiting for a member-information query
  osm_wqtimer_t* query_timer;
  // Streams on which this module registered each query (retained).
  osm_array_t* userid_q_streams;
  osm_array_t* chan_id_q_streams;
  osm_array_t* srcid_q_streams;
  osm_array_t* chan_name_q_streams;
  osm_array_t* transports;  // data transports carrying the user-id query
  // "channels-by-name": channel name bytes -> mrl_conf_chan_info_t. The work
  // queue changes the map and the channels' ids under `chan_lock`; the
  // channel queries of media threads read them under it. The work queue's
  // own reads go without it (it is the only writer), so the map is guarded
  // only part of the time and carries no annotation.
  mrl_conf_map_ref channels;
  osm::Mutex* chan_lock;
  uint8_t evt_subscribed;
  // The channel operations behind mrl_conf_subscribe_chann and
  // mrl_conf_unsubscribe_chann, set at creation: the call object reaches
  // the conference through its entry points alone, so a program that links
  // the call links no more of the conference than those.
  bool (*subscribe)(mrl_conf_t* conf, const mrl_call_chan_subs_param_t* param, mrl_conf_subs_fn cb, void* user_data);
  int32_t (*unsubscribe)(mrl_conf_t* conf, const char* chan_name, mrl_conf_subs_fn cb, void* user_data);
};

// A stream request in flight (label "strm-req-ctx").
typedef struct mrl_conf_strm_req_ctx {
  osm_obj_t obj;
  int32_t kind;    // 0: participants' streams
  int32_t req_id;  // -1 until sent
  osm_array_t* sent;    // mrl_conf_strm_add_ctx_t
  osm_array_t* failed;  // the caller's items that made no entry
  mrl_conf_strm_req_fn cb;
  void* user_data;
} mrl_conf_strm_req_ctx_t;

// One START or STOP entry of a sent request (label "strm-add-ctx").
typedef struct mrl_conf_strm_add_ctx {
  osm_obj_t obj;
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;  // or none
  uint32_t srcid;
  uint32_t chan_id;     // 0: room level
  uint32_t media_type;  // 1 AUDIO, 2 VIDEO
  uint32_t req_type;    // 0 START, 1 STOP
} mrl_conf_strm_add_ctx_t;

// ---- state (mrl_conf.cpp) ---------------------------------------------------

bool _mrl_conf_retain(mrl_conf_t* conf, const char* owner);
void _mrl_conf_release(mrl_conf_t* conf, const char* owner);
// The participants update after a room change.
void _mrl_conf_fire_participants_update(mrl_conf_t* conf);
// The room-level source id of a member's medium, with the room's mixed
// stream for the room's own identity.
uint32_t _mrl_conf_search_member_srcid(mrl_conf_t* conf, const char* userid, const char* svc_id, uint32_t kind);
// Removes the call's stream of `srcid` and `chan_id` with its registrations.
void _mrl_conf_remove_stream(mrl_conf_t* conf, uint32_t srcid, uint32_t chan_id);
// Registers the four stream queries on a receiving stream.
void _mrl_conf_register_stream_queries(mrl_conf_t* conf, mrl_stream_t* stream);
// The channel of that id (borrowed), or none.
mrl_conf_chan_info_t* _mrl_conf_find_chan_by_id(mrl_conf_t* conf, int64_t chan_id);
mrl_conf_chan_info_t* _mrl_conf_find_chan(mrl_conf_t* conf, const char* name);
void _mrl_conf_put_chan(mrl_conf_t* conf, mrl_conf_chan_info_t* chan);
void _mrl_conf_remove_chan(mrl_conf_t* conf, mrl_conf_chan_info_t* chan);
// Every channel of the map, retained, in map order.
osm_array_t* _mrl_conf_copy_chans(mrl_conf_t* conf);
const char* _mrl_conf_media_name(uint32_t kind);

// ---- channel subscription (mrl_conf_chan.cpp) --------------------------------

void _mrl_conf_on_channel_update(mrl_conf_room_info_t* room, const char* chan, osm_array_t* joined,
                                 osm_array_t* left, void* ctx);
void _mrl_conf_on_sess_activated(mrl_conf_t* conf);
bool _mrl_conf_subscribe_chann(mrl_conf_t* conf, const mrl_call_chan_subs_param_t* param, mrl_conf_subs_fn cb,
                               void* user_data);
int32_t _mrl_conf_unsubscribe_chann(mrl_conf_t* conf, const char* chan_name, mrl_conf_subs_fn cb, void* user_data);

// ---- stream requests (mrl_conf_strm_req.cpp) -------------------------------------

// Reports every request still open as failed ("fail-due-to-cleanup").
void _mrl_conf_fail_open_strm_reqs(mrl_conf_t* conf);
