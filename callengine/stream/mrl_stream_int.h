// The call stream record and the internals the kinds use.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "media/core/cir_event.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_array.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_obj.h"

// The stream's references on plain data and on its queue, each ended through
// its type's own release function when the record's destructor runs (after
// the finaliser's ordered steps: the media objects go first, in its order).
inline void mrl_stream_wq_release(osm_workqueue_t* queue) { osm_workqueue_release(queue); }
using mrl_stream_ostr_ref = osm_obj_member<osm_ostr_t, osm_ostr_release>;
using mrl_stream_array_ref = osm_obj_member<osm_array_t, osm_array_release>;

struct mrl_stream {
  osm_obj_t obj;
  osm_zone_t* zone;  // retained ("strm"), may be null
  char label[64];
  cir_inst_t* cir;
  osm_obj_member<osm_workqueue_t, mrl_stream_wq_release> wq;
  mrl_stream_evt_cb evt_cb;
  mrl_stream_send_cb send_cb;
  mrl_stream_probe_cb probe_cb;
  void* user_data;
  mrl_stream_query_cb userid_query_cb;
  void* userid_query_ud;
  mrl_stream_chan_id_query_cb chan_id_query_cb;
  void* chan_id_query_ud;
  mrl_stream_query_cb srcid_query_cb;
  void* srcid_query_ud;
  mrl_stream_query_cb chan_name_query_cb;
  void* chan_name_query_ud;
  osm_obj_member<mrl_config_t, mrl_config_release> config;
  uint32_t comm_type;
  uint32_t kind;
  uint32_t state;
  uint32_t dir;
  uint32_t data_svc_type;
  // Read by other threads (the media set, the packet paths): relaxed atomics.
  std::atomic<uint8_t> paused;
  uint32_t rel_code;
  uint8_t local_stop;
  uint32_t pause_reason;
  std::atomic<uint8_t> local_pause;
  uint8_t direct_start;
  mrl_stream_ostr_ref src_userid;
  mrl_stream_ostr_ref src_svc_id;
  mrl_stream_ostr_ref dst_userid;
  mrl_stream_ostr_ref dst_svc_id;
  mrl_stream_ostr_ref tagged_chan_name;
  uint32_t tagged_chan_id;
  mrl_stream_ostr_ref chan_name;
  uint32_t chan_id;
  uint32_t pt;
  // Set at open on the call's queue; read by the transport thread when it
  // looks up the stream of a received packet.
  std::atomic<uint32_t> srcid;
  uint32_t ns_type;
  uint32_t aec_type;
  osm_wqtimer_t* no_src_timer;
  uint8_t no_src_check_disabled;
  uint8_t pending_close;
  uint8_t pending_start;
  uint8_t hard_net;
  uint32_t fec_pt;
  uint32_t fec_srcid;
  cir_stream_t* cstrm;
  uint32_t cstrm_type;
  uint8_t subscribed;  // the class-256 subscription is in place (one reference of its own)
  uint8_t cir_opened;  // the media-engine stream was opened (one reference until STREAM_CLOSE)
  osm_evtq_t* evtq;
  cir_frame_zone_t* frame_zone;
  cir_source_t* source;
  cir_target_t* target;
  uint32_t crypto_type;
  uint8_t* srtp_key;
  uint32_t srtp_key_len;
  uint32_t target_kbps;
  uint32_t min_kbps;
  uint32_t max_kbps;
  uint32_t non_hq_min_kbps;
  uint32_t non_hq_max_kbps;
  uint8_t hq_mode;
  // With SRTP on, the rate control sees received packets behind the SRTP
  // receive node (media) and at the FEC receiver's input (parity, which SRTP
  // does not cover) instead of at the stream's input source.
  cir_target_t* rc_tap_media;
  cir_target_t* rc_tap_fec;
  std::atomic<uint8_t> rc_tapped;
  // The last media packet the media tap reported: its sequence number with
  // MRL_STREAM_RC_SEQ_SEEN set; 0 before the first.
  std::atomic<uint32_t> rc_media_seq;
  mrl_stream_array_ref medialogs;
  mrl_stream_array_ref replacers;
  mrl_stream_ostr_ref medialog_dir;
  // Written by the packet paths, read on the work queue.
  std::atomic<uint64_t> packets;
  std::atomic<uint64_t> payload_bytes;
  std::atomic<uint64_t> bytes;
  std::atomic<uint64_t> fec_packets;
  uint32_t no_src_timeout_ms;
  int64_t last_check_time;
  std::atomic<uint32_t> put_cnt;
  int64_t start_time;
  mrl_stream_iface_t iface;
  mrl_stream_rc_iface_t rc_iface;
  mrl_stream_release_fn release;
  uint32_t variant;
  mrl_mxtp_trans_t* mxtp_trans;
};

// The state for threads other than the stream's work queue (device threads,
// callers of the data paths); the work queue changes it with an atomic store.
inline uint32_t _mrl_stream_state_relaxed(const mrl_stream_t* s) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(s->state)).load(std::memory_order_relaxed);
}

// Media logs and replacers for the kinds' open slot.
bool _enable_medialog_by_bool(mrl_stream_t* s, int32_t key, const char* dir, uint32_t fmt, const char* place,
                              const char* log_name);
bool _enable_medialog_by_str(mrl_stream_t* s, int32_t key, const char* dir, uint32_t fmt, const char* log_name);
bool _load_replacer_by_str(mrl_stream_t* s, int32_t key, const char* dir, const char* place);
// The media-log folder that mrl_stream_open hands to slot 0 (as a new string).
osm_ostr_t* _mrl_stream_medialog_dir(mrl_stream_t* s);

// Hands an event to the stream's event callback (nothing without one); the
// stream, its state and user data are filled in.
void _mrl_stream_fire_evt(mrl_stream_t* s, mrl_stream_evt_t* evt);

// Parity packets are not authenticated (they cover protected packets): the
// rate control takes one only when its sequence number lies within
// MRL_STREAM_RC_PARITY_WINDOW of the last authenticated media packet
// (`media_mark`: rc_media_seq), since parity shares the media's numbers. A
// forged parity packet far off would otherwise become the feedback window's
// start and every later packet would fall before it.
enum : uint32_t { MRL_STREAM_RC_SEQ_SEEN = 0x10000u, MRL_STREAM_RC_PARITY_WINDOW = 1000u };
bool mrl_stream_rc_parity_near(uint32_t media_mark, const uint8_t* pkt, size_t len);
