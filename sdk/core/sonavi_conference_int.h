// The conference's record and the internals its modules share.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/mediaset/mrl_conf.h"
#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_conference.h"

struct sonavi_conference_s {
  sonavi_comm_t comm;  // first: its header is the conference's ("conference")
  // Engine callback queue only.
  osm_array_t* rvid_entries;  // the receive video requests kept over a hold (rvid-entry)
  int32_t unhold_share_state;
  int32_t unhold_restore_state;
  int32_t room_type;  // written by the join before anything reads it
  osm_hashmap_t* subgrp_map;  // subscribed sub-groups by name (retained)
  sonavi_subgrp_info_t* main_subgrp;  // from creation to destruction
  uint8_t bad_network;
  uint8_t auto_disconn_disabled;
  // The reference a join took and not yet given back, and whether the
  // conference ever had an engine call (whose finaliser then gives it back).
  std::atomic<uint8_t> extra_ref;
  std::atomic<uint8_t> had_engine_call;
};

inline sonavi_conference_t* _sonavi_conference_of(sonavi_comm_t* comm) {
  return reinterpret_cast<sonavi_conference_t*>(comm);
}

// Disconnects the conference: on the engine callback queue at once,
// elsewhere posted there. DISCONNECTED reaches the application once.
void _set_conf_disconnected(sonavi_conference_t* conf, int32_t reason, bool by_remote, const char* phrase);

// The engine call's callbacks (engine callback queue; the frame and
// data-session callbacks on engine threads). The user data is the
// conference.
namespace sonavi_conf {
void _cb_call_state(mrl_call_cst_t* cst);
void _cb_event(mrl_call_evt_data_t* evt);
void _cb_mevent(mrl_call_mevt_data_t* mevt);
void _cb_recv_vfrm(struct mrl_vfrm* frame, void* conf);
void _cb_recv_pfrm(struct mrl_pfrm* frame, void* conf);
void _cb_recv_appdata(mrl_call_t* call, void* req, void* ctx, void* conf);
// Frames of the conference's receiving data sessions (user: the comm).
void _cb_data_sess_recv(mrl_data_sess_t* sess, struct mrl_data_sess_rcvd_data* data, void* comm);
}  // namespace sonavi_conf

// Gives back the join's extra reference when the engine destroys its call.
void _mrl_conf_finalizer(mrl_call_t* engine_call, void* conf);

// ---- hold (sonavi_conference_hold.cpp), engine callback queue ---------------------

// The unhold's two steps: pending, succeeded, failed.
enum : int32_t {
  SONAVI_CONF_UNHOLD_PENDING = 0,
  SONAVI_CONF_UNHOLD_OK = 1,
  SONAVI_CONF_UNHOLD_FAILED = 2,
};

// Runs the hold that waited for the media path, once, and forgets it.
void _sonavi_conference_run_pended_hold(sonavi_conference_t* conf);
// Answers a hold still waiting for the media path with failure
// ("clear-pended-hold") and forgets it: the conference ended first.
void _sonavi_conference_fail_pended_hold(sonavi_conference_t* conf);
// Asks the server to stop every peer video received and, with `with_audio`,
// the room audio; false when there is nothing to stop or the engine
// refused.
bool _stop_rx_streams(sonavi_conference_t* conf, bool with_audio);
// A stored receive video request: its peer (retained), the sub-group it
// came through (retained or null) and its maximum resolution.
struct sonavi_rvid_entry_t {
  osm_obj_t obj;  // "rvid-entry"
  sonavi_peer_info_t* peer;
  osm_ostr_t* subgrp;
  uint32_t res;
};

// ---- peer video (sonavi_conference_video.cpp), engine callback queue --------------

// Asks the server again for the video requested of `peer` (a member that
// reconnected), after dropping the peer's old video stream.
void _reconnect_video_stream(sonavi_conference_t* conf, sonavi_peer_info_t* peer);
