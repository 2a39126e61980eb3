// The call object's record and the call layer's internal entry points.
// Every field changes only on the call's work queue "mrc-wq"; getters read
// plainly.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_mchan.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_media_open.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_db.h"
#include "runtime/osm_array.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_list.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ratelog.h"
#include "signalling/umbel/qrn_umbel.h"

// The call's references on other objects, each ended through its type's own
// release function (the call record is built by placement new and destroyed in
// its finaliser).
inline void mrc_workqueue_release(osm_workqueue_t* queue) { osm_workqueue_release(queue); }
using mrc_wq_ref = osm_obj_member<osm_workqueue_t, mrc_workqueue_release>;
using mrc_array_ref = osm_obj_member<osm_array_t, osm_array_release>;
using mrc_ostr_ref = osm_obj_member<osm_ostr_t, osm_ostr_release>;

enum mrl_call_pending_proc : int32_t {
  MRL_CALL_PENDING_PROC_NONE = 0,
  MRL_CALL_PENDING_PROC_HO = 1,
  MRL_CALL_PENDING_PROC_SO = 2,
};

// Rate limit of the hex dump of received packets whose SSRC has no stream:
// one dump per second per SSRC, the packets in between counted.
enum : int32_t { MRC_UNKNOWN_SSRC_SLOTS = 8 };
typedef struct mrc_unknown_ssrc_log {
  uint32_t ssrc;
  uint32_t skipped;  // packets not dumped since the last dump
  int64_t last_ns;   // monotonic time of the last dump; 0 for a free slot
} mrc_unknown_ssrc_log_t;

struct mrl_call {
  osm_obj_t obj;  // label = the first 15 characters of the name; no parent
  char name[128];  // "#mrc%p"
  osm_zone_t* zone;  // retained, released last
  struct {
    mrl_call_release_fn fn;
    void* user_data;
  } rel_noti;
  mrc_wq_ref wq;  // "mrc-wq"
  mrc_wq_ref cb_q;  // the engine's callback queue, retained
  int32_t role;  // mrl_call_role
  int32_t comm_type;  // mrl_call_comm_type
  // mrl_call_state: written on the call's queue (release), read by the
  // transports' and media threads (acquire).
  std::atomic<int32_t> state;
  uint8_t path_established;
  char peer_userid[512];
  char peer_zone[128];
  char peer_svc_id[1024];
  char comm_id[128];
  struct {
    char room_id[128];
    char svr_hn[128];
    int32_t svr_port;
    char svr_zone[128];
    char mds_hn[128];
    char svc_id[1024];
  } conf_room;
  int32_t conf_type;
  mrc_array_ref proxies;
  mrc_array_ref fallback_proxies;
  int32_t proxy_idx;
  struct {
    int32_t rel_code;
    mrc_ostr_ref releaser;
    mrc_ostr_ref phrase;
    mrc_ostr_ref user_rel_code;
    uint8_t flag;
    int32_t line;
    int32_t proc;  // mrl_call_pending_proc
  } pending_disconn;
  struct {
    uint8_t flag;
    uint32_t media;
  } pended_accept;
  osm_obj_member<mrl_config_t, mrl_config_release> config;
  osm_obj_member<mrl_config_db_t, mrl_config_db_release> config_db;  // only with the engine database
  mrl_call_param_t param;  // the whole copy
  mrc_ostr_ref svr_pub_key;
  int64_t tcp_delay_ms;  // -1: not set
  int64_t udp_delay_ms;
  int64_t backup_svr_try_wait_ms;
  cir_inst_t* inst;
  mrc_array_ref media_arr;  // cleared of its media sets before its release
  std::atomic<uint32_t> negoed_media;  // written on the call's queue, read anywhere
  osm_obj_member<mrl_halden_t, mrl_halden_release> halden;
  uint32_t video_limits[4];
  uint32_t video_br_mode;
  osm_obj_member<qrn_umbel_t, qrn_umbel_release> umbel;  // events unregistered before its release
  osm_obj_member<mrl_call_mchan_t, mrl_call_mchan_release> mchan;
  osm_obj_member<mrl_strm_spec_t, mrl_strm_spec_release> strm_spec;
  osm_obj_member<mrl_psess_t, mrl_psess_release> psess;  // stopped before its release
  // Replaced under g_rctrl_mu (mrl_call_media.cpp), which other threads take
  // to read them; the call's queue reads them without it.
  osm_obj_member<mrl_rate_control_t, mrl_rate_control_release> rctrl;
  osm_obj_member<mrl_mxtp_trans_t, mrl_mxtp_trans_release> mxtp_trans;
  mrc_array_ref req_ids;
  int32_t rel_code;  // QUARN_REL_CODE
  mrc_ostr_ref releaser;
  mrc_ostr_ref rel_phrase;
  mrc_ostr_ref user_rel_code;
  std::atomic<int64_t> pkt_cnt[7];  // mrl_call_pkt_cnt, counted on any thread (relaxed)
  // Whether received media reaches the streams: set once the media is open
  // (its streams made and their source ids known), cleared when it closes.
  // Written on the call's queue, read on the transports' threads.
  std::atomic<uint8_t> media_opened;
  // Lines about received media that the peer's or anyone's datagrams can
  // cause one per packet: at most once a second each, with the count held
  // back (the transports' threads; zero-filled is the fresh state).
  osm_ratelog_t rx_parse_log;   // unparseable datagram
  osm_ratelog_t rx_state_log;   // media before COMM or before the media is open
  osm_ratelog_t rx_stream_log;  // no receive stream for the packet
  osm_ratelog_t rx_scp_log;     // "received scp" (feedback: not authenticated)
  osm_wqtimer_t* dbg_mon_timer;
  int64_t comm_start_ns;
  int64_t comm_duration_ms;
  mrl_call_dbg_mon_info_t dbg_mon;  // written whole by the monitor tick
  int32_t dbg_mon_lock;  // spin lock: the tick's publication of dbg_mon and any thread's copy of it
  osm_obj_member<mrl_stat_t, mrl_stat_release> stat;
  uint32_t stat_flags;
  osm_wqtimer_t* no_answer_timer;
  osm_obj_member<mrl_conf_t, mrl_conf_release> conf;
  uint8_t acc_unavail_cnt;
  mrc_array_ref paused_streams;
  osm_wqtimer_t* acc_unavail_timer;
  uint32_t unavail_to_sec;
  osm_list_t app_data_reqs;  // mrc_app_data_req_t
  osm_list_t app_data_cbs;  // mrc_app_data_cb_t
  osm_obj_member<osm_evtq_t, osm_evtq_release> evtq;  // "call-evtq"
  mrc_array_ref features;
  osm_obj_member<osm_hashmap_t, osm_hashmap_release> mctrl_results;  // "mctrl-result"
  int32_t media_trans_kind;  // 1 RTP, 2 XRTP
  uint8_t is_in_bad_nw;
  // Keep-alive timed out since its last answer: a loss found this way ends
  // with the next answer on the same session.
  uint8_t ka_silent;
  uint8_t chan_supported;
  // Media callbacks (mrl_call_media_cb, mrl_call_mxtp_cb, mrl_call_netloss).
  int64_t p2p_conn_ns;  // monotonic time of the P2P connection; 0 without one
  int64_t p2p_disconn_ns;
  uint32_t cur_media;  // media types a received START started
  uint32_t active_data_svc;  // bit per data-service type the transport activated
  mrc_unknown_ssrc_log_t unknown_ssrc_log[MRC_UNKNOWN_SSRC_SLOTS];
  uint32_t unknown_ssrc_overflow;  // packets held back while every slot was dumped within the second
  // Set-up steps (mrl_call_setup, mrl_call_initresp): the own exchange data
  // as it goes on the wire, and whether the loss of the access network may
  // release the call (1:1 calls always, conferences as the participation asks).
  uint8_t own_xchg_data[MRL_CALL_XCHG_DATA_MAX];
  uint64_t own_xchg_data_len;
  uint8_t own_xchg_data_comp;  // 1: own_xchg_data holds the zlib form
  uint8_t acc_unavail_watch;
  // Release steps (mrl_call_release): a disconnect waits in pending_disconn,
  // whatever its code (UNDEFINED included).
  uint8_t disconn_pended;
  // Hand-over and switch-over (mrl_call_netloss, mrl_call_task): the
  // wall-clock time of the last network change (sent in HO) and the
  // reconnection reasons gathered while a hand-over runs (bits of
  // mrl_call_net_reconn_reason_e).
  int64_t net_changed_ns;
  uint32_t net_reconn_reason;
};

// Indexes of mrl_call::pkt_cnt.
enum mrl_call_pkt_cnt : int32_t {
  MRL_CALL_PKT_RX_MEDIA = 0,
  MRL_CALL_PKT_RX_SCP = 1,
  MRL_CALL_PKT_DISCARD_STATE = 2,
  MRL_CALL_PKT_DISCARD_PARSE = 3,
  MRL_CALL_PKT_TX_FAIL_SESS = 4,
  MRL_CALL_PKT_TX_FAIL_STATE = 5,
  MRL_CALL_PKT_TX_FAIL_UNKNOWN = 6,
};

// A pending application-data request and a receive registration.
typedef struct mrc_app_data_req {
  osm_list_t link;
  int64_t req_id;
  mrl_call_app_data_result_fn cb;
  void* user_data;
} mrc_app_data_req_t;

typedef struct mrc_app_data_cb {
  osm_list_t link;
  char* name;  // or null
  mrl_call_app_data_rx_fn cb;
  void* user_data;
} mrc_app_data_cb_t;

// A media start or stop in flight, kept in the call's "mctrl-result" map
// under the request id of its media command (label "media-ctrl-result").
typedef struct mrc_media_ctrl_result {
  osm_obj_t obj;
  int32_t req_code;  // -1 until the command went out
  mrl_call_media_ctrl_fn cb;
  void* user_data;
} mrc_media_ctrl_result_t;

mrc_media_ctrl_result_t* mrc_priv_create_media_ctrl_result(mrl_call_media_ctrl_fn cb, void* user_data);
// Posts the result to the completion on the callback queue.
void mrc_priv_fire_media_ctrl_result(mrl_call_t* call, mrc_media_ctrl_result_t* res, int32_t result);

// Data-session event delivery on the callback queue. The pack, in order:
// event kind, source line, the call (referenced), the data session
// (referenced, or null), then INCOMING: service id text object, stream id,
// type; STATUS_CHANGED: status and, for CLOSING, the close reason;
// EXCEPTION: exception and on/off. The task drops both references.
void mrc_priv_release_data_sess_event(void* ova);

// Channel subscription tasks on the call's work queue; their packs hold the
// call (referenced; the task drops it), then the subscription record (48
// bytes copied into the pack) or the channel name text object, the
// completion and its user data.
void mrc_priv_task_subscribe_channel(void* ova);
void mrc_priv_task_unsubscribe_channel(void* ova);


