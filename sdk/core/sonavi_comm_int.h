// The communication record; the 1:1 call and the conference begin with it.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_mutex.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_media_deps.h"
#include "sdk/core/sonavi_dbg_mon.h"

typedef struct mrl_feat_share mrl_feat_share_t;
// The running IAGC's handler record (sonavi_comm_iagc.cpp).
typedef struct sonavi_comm_iagc_ctx sonavi_comm_iagc_ctx_t;

enum : uint32_t {
  SONAVI_COMM_ID_SIZE = 256,
  SONAVI_COMM_CC_SIZE = 16,
  SONAVI_COMM_STID_SIZE = 4096,
  SONAVI_COMM_KEY_SIZE = 512,
};

// The remote target handed to the engine call.
typedef mrl_call_peer_t sonavi_comm_target_t;

// The debug monitor's state: the record the last poll filled, when that
// poll ran, and the work areas the next poll fills from the engine.
struct sonavi_comm_dbg_mon_t {
  sonavi_dbg_mon_info_t info;
  uint64_t last_poll_ns;  // 0 before the first poll
  mrl_call_dbg_mon_info_t call_block;
  mrl_audio_mon_info_t audio;
  mrl_video_mon_info_t video;
};

struct sonavi_comm {
  osm_obj_t obj;  // the owner's header ("call" or "conference")
  // Guards the stream references, the peer map, the peers' video and
  // presentation stream links and `iagc` against readers on the
  // application's, device, capture and engine media threads: the engine
  // callback queue changes them under it; other threads look up and retain
  // under it.
  osm_mutex_t* lock;
  mrl_stream_t* mstrm[SONAVI_COMM_STRM_COUNT];  // retained
  osm_hashmap_t* peer_ctx_map;
  uint8_t in_use;
  // Set on the engine callback queue, read on any thread.
  std::atomic<uint8_t> disconnected;
  uint8_t connected;
  std::atomic<int32_t> last_evt;  // written on the engine callback queue
  char my_userid[SONAVI_COMM_ID_SIZE];
  char my_svc_id[SONAVI_COMM_ID_SIZE];
  char my_country_code[SONAVI_COMM_CC_SIZE];
  char peer_userid[SONAVI_COMM_ID_SIZE];
  char peer_svc_id[SONAVI_COMM_ID_SIZE];
  char peer_country_code[SONAVI_COMM_CC_SIZE];
  char stid[SONAVI_COMM_STID_SIZE];
  int32_t media_type;
  int32_t rel_code;
  sonavi_fs_list_t* fs_list;
  sonavi_comm_param_t comm_param;
  sonavi_video_capa_t vid_tx_capa;
  sonavi_video_capa_t vid_rx_capa;
  sonavi_video_capa_t scrn_tx_capa;
  int32_t res_values[5];
  mrl_config_t* config;
  osm_ostr_t* user_config;
  void* evt_user;
  sonavi_event_cb evt_handler;
  // Each frame handler pair is read and called under its gate, and set
  // under it: once a setter returns, no frame reaches the old pair.
  osm_mutex_t* vfrm_gate;
  osm_mutex_t* pfrm_gate;
  void* vfrm_user;
  sonavi_video_rx_cb vfrm_handler;
  void* pfrm_user;
  sonavi_video_rx_cb pfrm_handler;
  std::atomic<uint64_t> vfrm_ts_base;
  std::atomic<uint64_t> vfrm_first_ns;
  std::atomic<uint64_t> pfrm_ts_base;
  std::atomic<uint64_t> pfrm_first_ns;
  std::atomic<uint64_t> vput_first_tick;
  std::atomic<uint64_t> vput_last_tick;
  std::atomic<int64_t> vput_cnt;
  std::atomic<int64_t> aput_cnt;
  sonavi_comm_target_t target;
  // Written on the engine callback queue, read on the application's thread.
  std::atomic<uint8_t> aud_tx_muted;
  std::atomic<uint8_t> aud_rx_muted;
  osm_hashmap_t* pended_atctrl;
  osm_hashmap_t* pended_arctrl;
  osm_hashmap_t* pended_vctrl;
  int32_t pended_aud_pause_reason;
  uint8_t scrn_started;
  sonavi_result_cb scrn_result_handler;
  void* scrn_result_user;
  // An IAGC start waiting for the audio send stream.
  float iagc_pend_mic_lv;
  float iagc_pend_spk_lv;
  sonavi_iagc_level_cb iagc_pend_lv_handler;
  void* iagc_pend_lv_user;
  sonavi_result_cb iagc_pend_result_handler;
  void* iagc_pend_result_user;
  mrl_feat_share_t* fs_mic;
  mrl_feat_share_t* fs_cam;
  mrl_feat_share_t* fs_hold;
  mrl_feat_share_t* fs_cs;
  mrl_feat_share_t* fs_excl_cs;
  mrl_feat_share_t* fs_room_cs;
  // Hold state of the owner, engine callback queue only; cleared at
  // initialisation. A hold asked for before the media path is established
  // waits in the pended fields (its reason retained) until the path comes.
  uint8_t on_hold;
  uint8_t hold_pending;
  uint8_t hold_pended_psrx;
  osm_ostr_t* hold_pended_reason;
  void* hold_pended_user;
  sonavi_result_cb hold_pended_handler;
  sonavi_comm_hold_fn hold_handler;
  void* hold_user;
  // The data sessions by stream id (4-byte key; the map holds a reference):
  // changed on the engine callback queue under `lock`, looked up by other
  // threads with a reference under it.
  osm_hashmap_t* ds_tx_map;
  osm_hashmap_t* ds_rx_map;
  sonavi_comm_ds_fn ds_handler;  // the engine call's data-session events
  void* ds_user;
  sonavi_comm_ds_rx_fn ds_rx_handler;  // frames of receiving engine sessions
  void* ds_rx_user;
  // Frees the application's data-session contexts; any thread.
  std::atomic<sonavi_data_sess_ctx_finalizer_cb> ds_ctx_finalizer;
  // The running IAGC; set and cleared on the engine callback queue under
  // `lock`, taken by other threads with a reference under it.
  sonavi_comm_iagc_ctx_t* iagc;
  sonavi_comm_dbg_mon_t dbg_mon;  // the application's thread only
  std::atomic<uint64_t> aput_first_ns;
  std::atomic<uint64_t> aput_last_ns;
  std::atomic<int64_t> aput_total;
  // The engine call: set and cleared on the engine callback queue under
  // `lock` (sonavi_comm_exchange_call); other threads take it with a
  // reference (sonavi_comm_retain_call).
  std::atomic<mrl_call_t*> call;
};

// The part every data session of the record begins with: its header, its
// engine session (retained; cleared under the owner's lock when the session
// lets go of it) and its owner (retained).
struct sonavi_data_sess_head {
  osm_obj_t obj;
  mrl_data_sess_t* sess;
  sonavi_comm_t* owner;
  uint32_t stream_id;  // the map key, fixed at creation
};

// A stream of the record with a reference for the length of a scope (any
// thread); empty when the record has none.
class sonavi_comm_stream_ref {
 public:
  sonavi_comm_stream_ref(sonavi_comm_t* comm, int32_t which) : s_(sonavi_comm_retain_stream(comm, which)) {}
  ~sonavi_comm_stream_ref() { sonavi_comm_release_stream(s_); }
  sonavi_comm_stream_ref(const sonavi_comm_stream_ref&) = delete;
  sonavi_comm_stream_ref& operator=(const sonavi_comm_stream_ref&) = delete;
  mrl_stream_t* get() const { return s_; }

 private:
  mrl_stream_t* s_;
};

// False, after "instance is empty" at CRIT, unless the owner was made,
// verified or joined.
bool sonavi_comm_check_in_use(const sonavi_comm_t* comm);

// The starts that wait in the record, on the engine callback queue: an IAGC
// start waiting for the audio send stream, and a screen-share start waiting
// for the media path or for its stream's confirmation. The fail functions
// answer the waiting start with failure `desc` and forget it.
bool _sonavi_comm_iagc_is_pending(const sonavi_comm_t* comm);
void _sonavi_comm_iagc_clear_pending(sonavi_comm_t* comm);
void _sonavi_comm_iagc_fail_pending(sonavi_comm_t* comm, const char* desc);
void _sonavi_comm_scrn_shr_fail_start(sonavi_comm_t* comm, const char* desc);

// Forgets a hold that waits for the media path (its reason released).
void _sonavi_comm_clear_pended_hold(sonavi_comm_t* comm);

// "%s@%s==>%s@%s" of the four ids into `out` (512 bytes).
void _sonavi_comm_map_key(char* out, const char* my_userid, const char* my_svc_id, const char* peer_userid,
                          const char* peer_svc_id);
