// The media-set record and its internals, for the module and its tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_media.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"

// Negotiated stream attributes of one direction.
typedef struct mrl_media_strm_attr {
  uint32_t codec;
  uint32_t srcid;
  uint32_t pt;
  uint32_t fec_srcid;
  uint32_t fec_pt;
  uint32_t xsrcid;
  uint32_t bitrate;
  uint32_t clock_rate;
  uint32_t fps_or_ch;
  uint32_t resolution;
  uint32_t codec_ver;
  bool init_state;
} mrl_media_strm_attr_t;

enum : uint32_t {
  MRL_MEDIA_CONCURR_SLOTS = 65,  // 0..63 streams, 64 for 64 or more
};

typedef struct mrl_media_concurr_snap {
  int64_t start_ns;  // 0: not running
  uint32_t cnt;
} mrl_media_concurr_snap_t;

// The media set's references on plain data and on its queue, ended through
// their types' own release functions when the record's destructor runs, after
// the finaliser's ordered steps (the frame queue, the streams, the channel).
inline void mrl_media_wq_release(osm_workqueue_t* queue) { osm_workqueue_release(queue); }
using mrl_media_ostr_ref = osm_obj_member<osm_ostr_t, osm_ostr_release>;

struct mrl_media {
  osm_obj_t obj;
  osm_zone_t* zone;
  char name[64];
  osm_obj_member<osm_workqueue_t, mrl_media_wq_release> wq;  // released last, by the destructor
  void* call_value;
  bool opened;
  uint32_t kind;
  uint32_t data_svc_type;
  mrl_media_ostr_ref sess_name;
  mrl_media_ostr_ref local_userid;
  mrl_media_ostr_ref local_svc_id;
  osm_obj_member<mrl_config_t, mrl_config_release> config;
  mrl_call_mchan_t* mchan;
  uint32_t call_value2;
  uint32_t send_value;
  uint32_t recv_value;
  mrl_media_ostr_ref strm_text;
  // per kind
  uint32_t audio_tx[3];
  uint32_t audio_rx[2];
  osm_obj_member<osm_array_t, osm_array_release> pended_loudness;  // audio
  uint32_t video_param;
  int32_t video_bitrates[6];
  mrl_media_recv_frame_cb recv_cb;
  osm_workqueue_t* frame_wq;  // video, presentation
  uint32_t keyfrm_max_msec;
  uint32_t keyfrm_min_msec;
  uint32_t presn_param;
  uint32_t presn_res_class;
  uint32_t presn_value;
  osm_bytes_t* enc_key;
  osm_bytes_t* dec_key;
  uint32_t key_suite;
  mrl_call_mcmmd_t* pend_ctrl;
  osm_wqtimer_t* pend_tmr;
  mrl_media_strm_attr_t tx_attr;
  mrl_media_strm_attr_t rx_attr;
  mrl_media_evt_cb evt_cb;
  void* evt_ctx;
  osm_array_t* streams;
  int32_t strm_lock;
  osm_obj_member<osm_hashmap_t, osm_hashmap_release> srcid_map;
  uint32_t concurr[2][MRL_MEDIA_CONCURR_SLOTS];
  mrl_media_concurr_snap_t snap[2];
  bool had_send;
  bool had_recv;
};

// Fields the stream contexts read while the call's work queue may change
// them (owner callbacks, media channel): whole-word atomic accesses.
template <typename T>
T _media_load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void _media_store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The codec kind of a payload-map name; false for "data" and unknown names
// (the block is then left as it is).
bool _apply_pmap(uint32_t kind, mrl_media_strm_attr_t* attr, const char* pmap_name);
// The stream callbacks a set installs.
void _on_stream_event(mrl_stream_evt_t* evt);
int32_t _on_stream_tx(mrl_stream_t* stream, cir_frame_t* frame, void* user_data, void* extra);
void _on_stream_rx_rtp_rpt(mrl_stream_t* stream, cir_frame_t* frame, void* user_data, cir_frame_t* orig);
void _on_recv_vframe(void* frame, void* user_data);
void _on_recv_pframe(void* frame, void* user_data);
