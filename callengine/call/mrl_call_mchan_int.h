// Inside the call's media channel: the record, and the candidate parser,
// event handlers and selector steps that the module and its tests use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call_mchan.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_list.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "signalling/lumo/qrn_lumo_selector.h"

// The channel's references on other objects, each ended through its type's
// own release function (the record is built by placement new and destroyed
// in its finaliser).
inline void mchan_workqueue_release(osm_workqueue_t* queue) { osm_workqueue_release(queue); }
using mchan_map_ref = osm_obj_member<osm_hashmap_t, osm_hashmap_release>;
using mchan_ostr_ref = osm_obj_member<osm_ostr_t, osm_ostr_release>;

struct mrl_call_mchan {
  osm_obj_t obj;  // label = the first 15 characters of the name
  bool initialized;
  osm_zone_t* zone;     // retained, may be null
  osm_obj_member<osm_workqueue_t, mchan_workqueue_release> wq;  // the MCP timer runs on it
  uint32_t role;
  // The primary server's address (from the signalling session's remote
  // address) and the media channel id the server gave.
  qrn_lumo_bridge_info_t primary_addr;
  qrn_lumo_channel_t* primary;
  std::atomic<qrn_lumo_channel_t*> current;  // holds its own reference
  qrn_lumo_selector_t* selector;
  osm_wqtimer_t* mcp_timer;
  // Own requests not yet finished, by request id (the request message).
  mchan_map_ref req_map;
  // Data requests of the far side not yet answered, by request id. Kept apart
  // from the own requests: the two sides number their requests on their own,
  // so the same id can name one request of each.
  mchan_map_ref rx_req_map;
  mchan_ostr_ref history;
  bool path_established;
  osm_obj_member<mrl_config_t, mrl_config_release> config;
  osm_obj_member<mrl_stat_t, mrl_stat_release> stat;
  mchan_ostr_ref user_id;
  mchan_ostr_ref comm_id;
  mchan_ostr_ref relay_key;
  osm_obj_member<qrn_user_agent_t, qrn_user_agent_release> user_agent;  // none until configured
  uint8_t p2p_disable;
  uint32_t p2p_local_net_policy;
  mrl_call_mchan_cb_t cb;
  void* user_data;
  mrl_call_mchan_release_fn release_fn;
  void* release_data;
  uint32_t strm_req_seq;
  mchan_map_ref latest_seq_map;  // source id -> highest accepted stream-request sequence
};

// Stop code of a path selection that is switched off (the REJECT release code).
enum : uint32_t { MRL_CALL_MCHAN_STOP_REJECT = 3 };

// Parses the candidate JSON into qrn_lumo_path_cand_t records appended to
// `head` (an initialised list head), allocated from `zone`. A candidate whose
// "loc" or "rem" address is missing or does not convert, or whose port is not
// 1 to 65535, is skipped with a log line. True when at least one candidate
// was added.
bool _mrl_call_mchan_lumo_parse_path_cands(osm_zone_t* zone, const char* text, size_t len, osm_list_t* head);
// Frees every record of the list; the head is empty afterwards.
void _mrl_call_mchan_free_path_cands(osm_list_t* head);
// "ip:port" (IPv4 when the address holds a '.', else IPv6; brackets around an
// IPv6 address are allowed) into a socket address; false for anything else.
bool _mrl_call_mchan_parse_addr(const char* text, osm_sockaddr_t* out);

// The estimator slots from a MPD_ESTM_TYPE list text ("psiv" 1, "dflt" 2,
// in order, at most two; unknown names are logged and skipped).
void _mrl_call_mchan_apply_estm_types(osm_zone_t* zone, osm_ostr_t* text, uint32_t slots[2]);

void _mrl_call_mchan_on_lumo_channel_event(qrn_lumo_channel_t* channel, uint32_t event, void* data, void* user);
void _mrl_call_mchan_on_lumo_selector_event(qrn_lumo_selector_t* selector, uint32_t event, void* param, void* user);
bool _mrl_call_mchan_create_selector(mrl_call_mchan_t* mchan);
void _mrl_call_mchan_destroy_selector(mrl_call_mchan_t* mchan);
// Reports every own request as finished without response and empties the
// map; drops the received requests not yet answered.
void _mrl_call_mchan_abort_requests(mrl_call_mchan_t* mchan);
