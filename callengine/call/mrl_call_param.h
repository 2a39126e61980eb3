// Call parameters: the record the SDK core fills and hands to initiate,
// respond and participate. The caller owns it; the call keeps its own copy.
// mrl_call_param_init gives the defaults, mrl_call_param_check validates a
// filled record and dumps it (tag "mCPARAM"). Service key and ticket appear
// in the log only by presence and length.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_array.h"

typedef struct mrl_call mrl_call_t;
typedef struct mrl_call_cst mrl_call_cst_t;
typedef struct mrl_call_evt_data mrl_call_evt_data_t;
typedef struct mrl_call_mevt_data mrl_call_mevt_data_t;
struct mrl_vfrm;
struct mrl_pfrm;
struct mrl_call_data_evt;

enum mrl_video_bitrate_mode : uint32_t {
  MRL_VIDEO_BITRATE_MODE_DEFAULT = 0,  // VID_HIGH_MODE of the configuration decides
  MRL_VIDEO_BITRATE_MODE_NORMAL = 1,
  MRL_VIDEO_BITRATE_MODE_HIGH = 2,
};

// Presentation (screen share) bit of data.data_svc.
enum : uint32_t { MRL_DATA_SVC_PRESENTATION_BIT = 1u << 0 };

typedef void (*mrl_call_cst_cb)(mrl_call_cst_t* cst);
typedef void (*mrl_call_mevt_cb)(mrl_call_mevt_data_t* mevt);
typedef void (*mrl_call_evt_cb)(mrl_call_evt_data_t* evt);
typedef void (*mrl_call_vfrm_cb)(struct mrl_vfrm* frame, void* user_data);
typedef void (*mrl_call_pfrm_cb)(struct mrl_pfrm* frame, void* user_data);
typedef void (*mrl_call_data_evt_cb)(mrl_call_t* call, struct mrl_call_data_evt* evt, void* user_data);

typedef struct mrl_call_param {
  mrl_config_t* config;  // optional; the call takes a reference
  char comm_param[2048];  // server configuration text; required
  mrl_user_t* user;       // required; the call takes a reference
  uint8_t fake_call;
  uint8_t media_e2ee_enable;
  char svc_key[256];  // required; never logged
  char app_info[128];
  uint32_t network_type;  // mrl_net_type_e, 0..6
  struct {
    mrl_call_cst_cb cst;
    mrl_call_mevt_cb mevt;
    mrl_call_evt_cb evt;
    void* user_data;
  } cb;
  char svc_ticket[512];  // never logged
  uint32_t media_capa_tx;  // media bits
  uint32_t media_capa_rx;
  uint32_t media_init;
  struct {
    struct {
      uint32_t max_bw;  // 1..3
      uint32_t codec_complexity;  // 0..10
      uint32_t no_src_put_sec;
      uint32_t ns_type;  // 0..2
    } tx;
    struct {
      uint32_t max_bw;  // 1..3
      uint32_t no_src_put_sec;
    } rx;
    char probe_path[512];
  } audio;
  struct {
    struct {
      uint32_t max_res;  // 1..5
      uint32_t max_fps;  // 5..100
      uint32_t no_src_put_sec;
      uint64_t clock_rate;  // not 0
      uint8_t prefer_hw_codec;
      uint32_t res_target_br_kbps[6];  // by resolution level 1..5
    } tx;
    struct {
      uint32_t max_res;  // 1..5
      uint32_t max_fps;  // 5..100
      uint32_t no_src_put_sec;
      mrl_call_vfrm_cb cb_vfrm;
      void* cb_user_data;
      uint8_t prefer_hw_codec;
    } rx;
    uint32_t br_mode;  // mrl_video_bitrate_mode
    char probe_path[512];
  } video;
  struct {
    mrl_call_data_evt_cb cb_event;
    void* cb_user_data;
    uint32_t data_svc;  // MRL_DATA_SVC_PRESENTATION_BIT
  } data;
  struct {
    struct {
      uint32_t max_res;  // 3..5
      uint32_t max_fps;  // 1..20
      uint64_t clock_rate;  // not 0
    } tx;
    struct {
      mrl_call_pfrm_cb cb_pfrm;
      void* cb_user_data;
    } rx;
    char probe_path[512];
  } presn;
  osm_array_t* fs_register;  // feature registrations, or null; the call takes a reference
  uint8_t p2p_disable;
  uint32_t p2p_local_net_policy;
  uint32_t max_link_bw_tx;  // kbps, 0: no cap
  uint32_t max_link_bw_rx;
} mrl_call_param_t;

// Zero, then the default bitrate mode and DATA in media_capa_tx and
// media_init (media_capa_rx stays 0).
void mrl_call_param_init(mrl_call_param_t* param);
// True when the record may be used; stops at the first failing field and
// logs it. Never changes the record.
bool mrl_call_param_check(const mrl_call_param_t* param);
