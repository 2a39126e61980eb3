// The conference's record and the internals its modules share.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_conference.h"

struct sonavi_conference_s {
  sonavi_comm_t comm;  // first: its header is the conference's ("conference")
  // Engine callback queue only.
  osm_array_t* rvid_entries;  // the receive video requests kept over a hold
  int32_t unhold_share_state;
  int32_t unhold_restore_state;
  int32_t room_type;  // written by the join before anything reads it
  osm_hashmap_t* subgrp_map;
  sonavi_subgrp_info_t* main_subgrp;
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

// The engine call's callbacks (engine callback queue; the frame callbacks
// on engine media threads). The user data is the conference.
namespace sonavi_conf {
void _cb_call_state(mrl_call_cst_t* cst);
void _cb_event(mrl_call_evt_data_t* evt);
void _cb_mevent(mrl_call_mevt_data_t* mevt);
void _cb_recv_vfrm(struct mrl_vfrm* frame, void* conf);
void _cb_recv_pfrm(struct mrl_pfrm* frame, void* conf);
void _cb_recv_appdata(mrl_call_t* call, void* req, void* ctx, void* conf);
}  // namespace sonavi_conf

// Gives back the join's extra reference when the engine destroys its call.
void _mrl_conf_finalizer(mrl_call_t* engine_call, void* conf);
