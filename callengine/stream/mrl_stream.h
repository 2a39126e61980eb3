// The call stream base: one direction of one medium between the local user
// and one peer, carried by exactly one media-engine stream. It owns the
// state machine (CLOSE, OPEN, STARTING, STARTED, STOPPING, STOPPED) with a
// separate paused flag, turns the application's controls into media commands
// for the peer, delivers the stream events to its owner, moves packets in
// and out, keeps the per-stream SRTP key, sub-group channels, media logs and
// the no-source check. Kinds (audio, video, presentation) allocate a larger
// object whose head is mrl_stream_t and are called back through their
// 24-slot interface table.
//
// Every operation but mrl_stream_ctrl, the packet paths and the getters runs
// on the stream's work queue; completions run on the engine's callback queue
// "mrl-cbq". Log tag "mSTREAM".
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/stream/mrl_stream_key.h"
#include "media/core/cir_event.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/streams/cir_stream.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_stream mrl_stream_t;
typedef struct mrl_config mrl_config_t;
typedef struct mrl_mxtp_trans mrl_mxtp_trans_t;

enum mrl_stream_state : uint32_t {
  MRL_STREAM_STATE_CLOSE = 0,
  MRL_STREAM_STATE_STOPPING = 1,
  MRL_STREAM_STATE_STOPPED = 2,
  MRL_STREAM_STATE_OPEN = 3,
  MRL_STREAM_STATE_STARTING = 4,
  MRL_STREAM_STATE_STARTED = 5,
};

enum mrl_stream_ctrl_type : uint32_t {
  MRL_STREAM_CTRL_START = 0,
  MRL_STREAM_CTRL_STOP = 1,
  MRL_STREAM_CTRL_PAUSE = 2,
  MRL_STREAM_CTRL_RESUME = 3,
};

enum mrl_stream_evt : uint32_t {
  MRL_STREAM_EVT_STATE_UPDATE = 0,
  MRL_STREAM_EVT_NO_SRC_TIMEOUT = 1,
  MRL_STREAM_EVT_AUDIO_MAX_BAND_CHANGED = 2,
  MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG = 3,
  MRL_STREAM_EVT_REQ_SEND_SCP = 4,
  MRL_STREAM_EVT_PERIODIC_STAT_REPORT = 5,
  MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED = 6,
  MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT = 7,
  MRL_STREAM_EVT_AUDIO_VQE_STAT = 8,
  MRL_STREAM_EVT_AUDIO_MUTE = 9,
  MRL_STREAM_EVT_PAUSE_STATE_CHANGED = 10,
  MRL_STREAM_EVT_REQ_RX_BITRATE_UPDATE = 11,
  MRL_STREAM_EVT_VIDEO_RECV_DROP = 12,
  MRL_STREAM_EVT_REQ_CHAN_CHANGE = 13,
  MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION = 14,
  MRL_STREAM_EVT_AUDIO_NO_PULL_DURATION = 15,
  MRL_STREAM_EVT_AUDIO_SEND_DUR_STAT = 16,
};

const char* mrl_stream_state_str(uint32_t state);  // "undefined-strm-state" for others
const char* mrl_stream_ctrl_str(uint32_t ctrl);    // "undefined-strm-ctrl" for others
const char* mrl_stream_evt_str(uint32_t evt);      // "undefined-strm-evt" for 13 and others

// The four counters of a stream, in this order (sent or received).
typedef struct mrl_stream_counters {
  uint64_t packets;
  uint64_t payload_bytes;
  uint64_t bytes;
  uint64_t fec_packets;
} mrl_stream_counters_t;

// The stream event record handed by address to the event callback (valid
// during the call only).
typedef struct mrl_stream_evt_data {
  mrl_stream_t* stream;
  uint32_t evt;    // mrl_stream_evt
  uint32_t state;  // the state when the event fires; STATE_UPDATE: the new one
  void* user_data;
  union {
    struct {
      uint32_t rel_code;   // STOPPING and STOPPED only
      const char* userid;  // who stopped (STOPPING and STOPPED only)
    } state_update;
    struct {
      uint32_t ctrl;  // mrl_stream_ctrl_type
      uint32_t reason;
    } mcmmd;
    void* scp;  // the media engine's SCP message object
    struct {
      cir_stat_t* stat;
      const mrl_stream_counters_t* counters;
      uint8_t final_report;
      uint32_t variant;  // final report only
      uint32_t duration_ms;
    } stat;
    uint8_t paused;
    // The kinds' events.
    uint32_t band;   // AUDIO_MAX_BAND_CHANGED
    uint8_t muted;   // AUDIO_MUTE
    struct {
      uint32_t dir;
      uint32_t loudness;
    } loudness;      // AUDIO_LOUDNESS_CHANGED
    void* block;     // AUDIO_LOUDNESS_STAT, AUDIO_VQE_STAT: the record
    int64_t gap_ms;  // AUDIO_NO_SEND_DURATION, AUDIO_NO_PULL_DURATION
    uint32_t send_dur[6];  // AUDIO_SEND_DUR_STAT
    struct {
      uint32_t chan_id;      // the channel asked for
      uint32_t cur_chan_id;  // the current one
      int32_t result;        // the owner answers the request id (-1: failed)
    } chan_chg;              // REQ_CHAN_CHANGE
  } data;
} mrl_stream_evt_t;

typedef void (*mrl_stream_evt_cb)(mrl_stream_evt_t* evt);
// Packets of a send stream: 0 = taken.
typedef int32_t (*mrl_stream_send_cb)(mrl_stream_t* stream, cir_frame_t* frame, void* user_data, void* extra);
// Packets passing the receive source.
typedef void (*mrl_stream_probe_cb)(mrl_stream_t* stream, cir_frame_t* frame, void* user_data, cir_frame_t* orig);
// Completion of a control or channel task: 0 success, 1 failure.
typedef void (*mrl_stream_completion_cb)(int32_t result, void* user_data);
// Conference queries of receive streams (user id, source id, channel name)
// and the channel-id query of any stream.
typedef bool (*mrl_stream_query_cb)(mrl_stream_t* stream, void* out, void* user_data);
typedef bool (*mrl_stream_chan_id_query_cb)(mrl_stream_t* stream, const char* chan_name, uint32_t* chan_id,
                                            void* user_data);
// What the receive streams' three queries hand over as `out`: the question
// and room for the answer (true when answered).
// User id by source id: a new reference on the peer id, which the stream
// releases.
typedef struct mrl_stream_userid_query {
  uint32_t srcid;
  struct mrl_peer_id* peer;
} mrl_stream_userid_query_t;
// Channel name by channel id: a new reference on the name, which the stream
// releases.
typedef struct mrl_stream_chan_name_query {
  uint32_t chan_id;
  osm_ostr_t* name;
} mrl_stream_chan_name_query_t;
// Source id by user id, service id (may be null) and media kind (1 audio).
typedef struct mrl_stream_srcid_query {
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;
  uint32_t kind;
  uint32_t srcid;
} mrl_stream_srcid_query_t;

// The create record.
typedef struct mrl_stream_param {
  cir_inst_t* cir;
  uint32_t kind;  // mrl_media_type: 0 UNDEF, 1 AUDIO, 2 VIDEO, 3 AUDIOVIDEO, 4 DATA
  uint32_t data_svc_type;
  const char* src_userid;
  const char* src_svc_id;  // may be null
  const char* dst_userid;
  const char* dst_svc_id;  // may be null
  uint32_t dir;            // 1 SEND, 2 RECV
  osm_ostr_t* chan_name;   // may be null
  uint32_t chan_id;
  uint32_t no_src_timeout_sec;  // 0 disables the check
  mrl_config_t* config;
  const char* medialog_dir;  // may be null
  uint32_t comm_type;        // 1 CALL, 2 CONF
  osm_zone_t* zone;          // may be null
  osm_workqueue_t* wq;
  mrl_stream_evt_cb evt_cb;
  mrl_stream_send_cb send_cb;
  mrl_stream_probe_cb probe_cb;
  void* user_data;
} mrl_stream_param_t;

// The open record: word 0 kind-specific (codec), 1 source id, 2 FEC source
// id, 3 FEC payload type, 4 target kbps, 5 payload type, then kind words.
typedef struct mrl_stream_open_param {
  uint32_t codec;
  uint32_t srcid;
  uint32_t fec_srcid;
  uint32_t fec_pt;
  uint32_t target_kbps;
  uint32_t pt;
  uint32_t extra[10];
} mrl_stream_open_param_t;

// The control record: control and reason.
typedef struct mrl_stream_ctrl_param {
  uint32_t ctrl;
  uint32_t reason;
} mrl_stream_ctrl_param_t;

// The interface table of a kind; any slot may be empty.
typedef struct mrl_stream_iface {
  bool (*open)(mrl_stream_t* s, const mrl_stream_open_param_t* param, const char* medialog_dir);
  void (*start)(mrl_stream_t* s);
  void (*started)(mrl_stream_t* s);
  void (*paused)(mrl_stream_t* s);
  void (*resumed)(mrl_stream_t* s);
  cir_stat_t* (*stop)(mrl_stream_t* s);  // with a reference, or null
  void (*close)(mrl_stream_t* s);
  void (*closed)(mrl_stream_t* s);
  void (*measure_rtt)(mrl_stream_t* s, bool enable);
  void (*update_rtt)(mrl_stream_t* s, uint32_t rtt_ms);
  cir_target_t* (*create_target)(mrl_stream_t* s, const char* label);
  bool (*on_cir_event)(mrl_stream_t* s, const cir_event_t* event);
  void (*local_net_changed)(mrl_stream_t* s);
  void (*hard_net_switched)(mrl_stream_t* s, bool on);
  void (*set_target_bitrate)(mrl_stream_t* s, uint32_t kbps);
  void (*set_fec_bypass)(mrl_stream_t* s, bool on);
  void (*set_hq_mode)(mrl_stream_t* s, bool on);
  void (*mxtp_put_data)(mrl_stream_t* s, uint32_t stream_id, void* data);
  // A session event of the data transport: the session (stream id) and the
  // transport's argument pack, valid for the call; read a duplicate of it.
  void (*mxtp_put_sess_event)(mrl_stream_t* s, uint32_t stream_id, osm_ova_t* evt);
  bool (*change_dst_chan)(mrl_stream_t* s, uint32_t chan_id, osm_ostr_t* chan_name, mrl_stream_completion_cb cb,
                          void* user_data);
  bool (*tag_src_chan)(mrl_stream_t* s, uint32_t chan_id);
  void (*chan_chg_result)(mrl_stream_t* s, uint32_t req_id, int32_t result);
  int64_t (*add_recv_chan_info)(mrl_stream_t* s, void* info);
  void (*remove_recv_chan_info)(mrl_stream_t* s, void* info);
} mrl_stream_iface_t;

// Rate-control entries of a send stream; the base only keeps a copy.
typedef struct mrl_stream_rc_iface {
  void* fn[5];
} mrl_stream_rc_iface_t;

// The five rate-control entries, in the order of `fn`, each called with the
// stream: capability flags (bit 0 takes a share of the remaining bitrate,
// bit 1 takes part in probing), the measured loss ratio (0-1), begin and end
// of a FEC probe, and the target update, which fills the rate controller's
// unit result and returns the redundancy bitrate (bps).
typedef mrl_rctrl_unit_result_t mrl_stream_rc_target_update_t;
typedef uint32_t (*mrl_stream_rc_caps_fn)(mrl_stream_t* s);
typedef void (*mrl_stream_rc_set_loss_fn)(mrl_stream_t* s, double loss_ratio);
typedef void (*mrl_stream_rc_begin_probe_fn)(mrl_stream_t* s, uint32_t probe_bps);
typedef void (*mrl_stream_rc_end_probe_fn)(mrl_stream_t* s);
typedef uint32_t (*mrl_stream_rc_update_fn)(mrl_stream_t* s, uint32_t ccfs_state, uint32_t target_kbps,
                                            mrl_stream_rc_target_update_t* out);
enum : uint32_t {
  MRL_STREAM_RC_CAPS = 0,
  MRL_STREAM_RC_SET_LOSS = 1,
  MRL_STREAM_RC_BEGIN_PROBE = 2,
  MRL_STREAM_RC_END_PROBE = 3,
  MRL_STREAM_RC_UPDATE = 4,
};

typedef void (*mrl_stream_release_fn)(mrl_stream_t* s);

// ---- creation and references --------------------------------------------------
mrl_stream_t* _mrl_stream_create_with_release_func(size_t size, mrl_stream_param_t* param, uint32_t variant,
                                                   const mrl_stream_iface_t* iface,
                                                   const mrl_stream_rc_iface_t* rc_iface,
                                                   mrl_stream_release_fn release);
bool mrl_stream_retain(mrl_stream_t* s);
void mrl_stream_release(mrl_stream_t* s);
osm_obj_t* mrl_stream_get_obj(mrl_stream_t* s);

// ---- life cycle (on the work queue) ------------------------------------------
bool mrl_stream_open(mrl_stream_t* s, const mrl_stream_open_param_t* param, bool start_now);
bool mrl_stream_start(mrl_stream_t* s);
bool mrl_stream_stop(mrl_stream_t* s, uint32_t rel_code, bool local);
bool mrl_stream_pause(mrl_stream_t* s, uint32_t reason, bool local);
bool mrl_stream_resume(mrl_stream_t* s, uint32_t reason);
bool mrl_stream_close(mrl_stream_t* s, uint32_t rel_code);
// For the kinds' open slot: creates the media-engine stream's attributes'
// source id on the source and opens the media-engine stream.
bool _mrl_stream_open_cir_strm(mrl_stream_t* s, const cir_media_attr_t* attr, const cir_media_attr_t* attr2);

// ---- controls (any thread) ------------------------------------------------------
extern "C" bool mrl_stream_ctrl(mrl_stream_t* s, const mrl_stream_ctrl_param_t* param, mrl_stream_completion_cb cb,
                                void* user_data);
void mrl_stream_fire_completion(int32_t result, mrl_stream_completion_cb cb, void* user_data);

// ---- notifications from the owner ----------------------------------------------
void mrl_stream_notify_remote_restart(mrl_stream_t* s);
void mrl_stream_update_by_local_net_changed(mrl_stream_t* s);
void mrl_stream_switch_hard_net(mrl_stream_t* s, bool on);
void mrl_stream_measure_rtt(mrl_stream_t* s, bool enable);
void mrl_stream_update_rtt(mrl_stream_t* s, uint32_t rtt_ms);
void mrl_stream_update_stat(mrl_stream_t* s);

void mrl_stream_register_userid_query_cb(mrl_stream_t* s, mrl_stream_query_cb cb, void* user_data);
void mrl_stream_register_srcid_query_cb(mrl_stream_t* s, mrl_stream_query_cb cb, void* user_data);
void mrl_stream_register_chann_name_query_cb(mrl_stream_t* s, mrl_stream_query_cb cb, void* user_data);
void mrl_stream_register_chan_id_query_cb(mrl_stream_t* s, mrl_stream_chan_id_query_cb cb, void* user_data);

// ---- getters ------------------------------------------------------------------------
uint32_t mrl_stream_get_kind(mrl_stream_t* s);
uint32_t mrl_stream_get_dir(mrl_stream_t* s);
uint32_t mrl_stream_get_data_svc_type(mrl_stream_t* s);
uint32_t mrl_stream_get_state(mrl_stream_t* s);
uint8_t mrl_stream_get_paused(mrl_stream_t* s);
uint8_t mrl_stream_get_local_paused(mrl_stream_t* s);
const char* mrl_stream_get_src_userid(mrl_stream_t* s);
const char* mrl_stream_get_src_svc_id(mrl_stream_t* s);
const char* mrl_stream_get_dst_userid(mrl_stream_t* s);
const char* mrl_stream_get_dst_svc_id(mrl_stream_t* s);
uint32_t mrl_stream_get_srcid(mrl_stream_t* s);
uint32_t mrl_stream_get_pt(mrl_stream_t* s);
uint32_t mrl_stream_get_fec_srcid(mrl_stream_t* s);
uint32_t mrl_stream_get_fec_pt(mrl_stream_t* s);
uint32_t mrl_stream_get_chan_id(mrl_stream_t* s);
osm_ostr_t* mrl_stream_get_chan_name(mrl_stream_t* s);
osm_ostr_t* mrl_stream_get_sgrp_chan_name(mrl_stream_t* s);
uint8_t mrl_stream_get_hq_mode(mrl_stream_t* s);
uint32_t mrl_stream_get_pause_reason(mrl_stream_t* s);
mrl_stream_rc_iface_t* mrl_stream_get_rc_iface(mrl_stream_t* s);
const char* mrl_stream_get_label(mrl_stream_t* s);
cir_stream_t* mrl_stream_get_cir_stream(mrl_stream_t* s);  // no new reference
mrl_stream_counters_t mrl_stream_get_counters(mrl_stream_t* s);
// The derived SRTP key (null when none) and its length.
const uint8_t* mrl_stream_get_srtp_key(mrl_stream_t* s, uint32_t* len, uint32_t* crypto_type);

// ---- media-engine stream controls ---------------------------------------------------
bool mrl_stream_ctrl_cir_strm_apply(cir_stream_t* cstrm);
bool mrl_stream_ctrl_cir_strm_ovld_enable(cir_stream_t* cstrm, uint32_t on_threshold, uint32_t off_threshold);
bool mrl_stream_ctrl_cir_strm_uint(cir_stream_t* cstrm, uint32_t ctrl, uint32_t value);
bool mrl_stream_ctrl_cir_strm_sint_va(cir_stream_t* cstrm, uint32_t ctrl, int32_t count, ...);
bool mrl_stream_ctrl_cir_strm_uint_with_key(cir_stream_t* cstrm, uint32_t ctrl, int32_t key, uint32_t value);
bool mrl_stream_ctrl_cir_strm_sint_with_key(cir_stream_t* cstrm, uint32_t ctrl, int32_t key, int32_t value);
bool mrl_stream_ctrl_cir_strm_real_with_key(cir_stream_t* cstrm, uint32_t ctrl, int32_t key, double value);

// ---- media paths ------------------------------------------------------------------------
bool mrl_stream_put_rtp(mrl_stream_t* s, const cir_rtp_pkt_info_t* info, uint8_t* pkt, uint32_t len);
bool mrl_stream_put_scp(mrl_stream_t* s, const cir_rtp_pkt_info_t* info, const uint8_t* data, uint32_t len);
void mrl_stream_set_mxtp_trans(mrl_stream_t* s, mrl_mxtp_trans_t* trans);
bool mrl_stream_mxtp_put_data(mrl_stream_t* s, uint32_t stream_id, void* data);
bool mrl_stream_mxtp_put_sess_event(mrl_stream_t* s, uint32_t stream_id, osm_ova_t* evt);

// ---- send-stream settings -------------------------------------------------------------------
// The per-medium key derivation: callengine/stream/mrl_stream_key.h.
void mrl_stream_set_crypto_key(mrl_stream_t* s, uint32_t crypto_type, const uint8_t* key, uint32_t len);
void mrl_stream_set_fec_bypass(mrl_stream_t* s, bool on);
void mrl_stream_set_bitrate(mrl_stream_t* s, uint32_t target, uint32_t min, uint32_t max);
void mrl_stream_set_non_hq_tx_bitrate(mrl_stream_t* s, uint32_t min, uint32_t max);

// ---- channels --------------------------------------------------------------------------
bool mrl_stream_change_sending_chan(mrl_stream_t* s, const char* chan_name, mrl_stream_completion_cb cb,
                                    void* user_data);
bool mrl_stream_tag_curr_chan_in_main_room(mrl_stream_t* s, const char* chan_name, mrl_stream_completion_cb cb,
                                           void* user_data);
void mrl_stream_notify_chann_chg_result(mrl_stream_t* s, uint32_t req_id, int32_t result);
int64_t mrl_stream_add_recv_chan_info(mrl_stream_t* s, void* info);
void mrl_stream_remove_recv_chan_info(mrl_stream_t* s, void* info);
bool mrl_stream_check_same_dst_chan(mrl_stream_t* s, const char* chan_name);
