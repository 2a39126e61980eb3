// Media sets (tag "mMEDIA"): the streams of one media kind of one call (the
// audio set, the video set, or a data set per data service), bound to the
// source ids that the offer/answer gave them, started and stopped with the
// peer through the STRM_CTRL handshake, and turning stream events into
// media-set events for the call. A set also keeps per direction how long how
// many streams ran at once.
//
// Everything runs on the call's work queue, except the stream callbacks
// (the streams' contexts) and the stream lookups by source id (the media
// receive path), which take the set's spin lock for the scan only.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_media_deps.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_media mrl_media_t;

enum mrl_media_kind : uint32_t {
  MRL_MEDIA_KIND_AUDIO = 1,
  MRL_MEDIA_KIND_VIDEO = 2,
  MRL_MEDIA_KIND_DATA = 4,
};

enum : uint32_t {
  MRL_MEDIA_DATA_SVC_NONE = 0,
  MRL_MEDIA_DATA_SVC_PRESENTATION = 1,
};

// Media-set events handed to the owner's event callback.
enum mrl_media_evt : uint32_t {
  MRL_MEDIA_EVT_RX_RTP = 0,              // ptr: the received packet frame
  MRL_MEDIA_EVT_TX_RTP = 1,              // ptr: the frame; null and flag set when sending failed
  MRL_MEDIA_EVT_STAT_REPORT = 2,         // ptr: statistics report; v1 variant, v2 duration ms
  MRL_MEDIA_EVT_STATE_UPDATE = 3,        // v1 new state; STOPPING/STOPPED: x1 release code, x2 stopper text
  MRL_MEDIA_EVT_NO_SRC_TIMEOUT = 4,      //
  MRL_MEDIA_EVT_PAUSED = 5,              // flag by remote, v1 reason
  MRL_MEDIA_EVT_RESUMED = 6,             // flag by remote, v1 reason
  MRL_MEDIA_EVT_STARTED = 7,             // a received START started streams
  MRL_MEDIA_EVT_AUDIO_MAX_BAND = 8,      // v1 band
  MRL_MEDIA_EVT_AUDIO_MUTE = 9,          // flag muted
  MRL_MEDIA_EVT_AUDIO_LOUDNESS = 10,     // v1 direction, v2 loudness
  MRL_MEDIA_EVT_AUDIO_LOUDNESS_STAT = 11,  // ptr: loudness statistics record
  MRL_MEDIA_EVT_AUDIO_VQE_STAT = 12,     // ptr: voice-quality statistics record
  MRL_MEDIA_EVT_REQ_RX_BITRATE = 13,     //
  MRL_MEDIA_EVT_VIDEO_RECV_DROP = 14,    //
  MRL_MEDIA_EVT_START_ANSWERED = 15,     // a START request was answered
  MRL_MEDIA_EVT_STOP_REQUESTED = 16,     // v1 stop reason (before the streams stop)
  MRL_MEDIA_EVT_AUDIO_NO_SEND = 17,      // x1 duration ms
  MRL_MEDIA_EVT_AUDIO_NO_PULL = 18,      // x1 duration ms
  MRL_MEDIA_EVT_AUDIO_SEND_DUR = 19,     // ptr: six uint32_t durations in ms
  MRL_MEDIA_EVT_HARDNET = 20,            // flag hard network
};

// The record handed to the event callback; the set is retained for the call.
typedef struct mrl_media_evt_data {
  mrl_media_t* media;
  uint32_t evt;  // mrl_media_evt
  void* ctx;     // the callback context
  mrl_stream_t* stream;  // or null
  void* ptr;
  uint8_t flag;
  uint32_t v1;
  uint32_t v2;
  uint64_t x1;
  uint64_t x2;
} mrl_media_evt_data_t;

typedef void (*mrl_media_evt_cb)(mrl_media_evt_data_t* evt);
// A received video or presentation frame: (frame record, callback context).
typedef void (*mrl_media_recv_frame_cb)(void* frame, void* ctx);

// The creation record the call fills.
typedef struct mrl_media_param {
  const char* sess_name;
  void* call_value;        // handed to every stream (its media engine)
  uint32_t kind;           // mrl_media_kind
  uint32_t data_svc_type;  // 0, or PRESENTATION for a data set
  mrl_config_t* config;
  const char* local_userid;
  const char* local_svc_id;  // may be null
  uint32_t call_value2;      // call-wide value handed to every stream
  uint32_t send_value;       // the send streams' kind parameter
  uint32_t recv_value;       // the receive streams' kind parameter
  const char* strm_text;     // null or empty: none
  struct {
    uint32_t tx[3];  // maximum bandwidth, complexity, noise-suppressor type
    uint32_t rx[2];  // maximum bandwidth, variant
  } audio;
  struct {
    uint32_t param;
    int32_t bitrates[6];  // the first five: target kbps per resolution
    mrl_media_recv_frame_cb recv_cb;
    osm_workqueue_t* wq;  // may be null
  } video;
  struct {
    uint32_t param;
    mrl_media_recv_frame_cb recv_cb;
    uint32_t res_class;
    uint32_t value;
    osm_workqueue_t* wq;  // may be null
  } presn;
  mrl_media_evt_cb evt_cb;
  void* evt_ctx;
} mrl_media_param_t;

// ---- the media-set array of a call --------------------------------------------------

bool mrl_media_arr_add_new(osm_array_t* arr, osm_zone_t* zone, osm_workqueue_t* wq, const mrl_media_param_t* param);
// Not retained; null when absent.
extern "C" mrl_media_t* mrl_media_arr_find(osm_array_t* arr, uint32_t kind, uint32_t data_svc_type);
// Retained (the caller releases it); null when absent; a source id of 0 never matches.
mrl_stream_t* mrl_media_arr_find_stream_by_srcid(osm_array_t* arr, uint32_t srcid);
mrl_stream_t* mrl_media_arr_find_stream_by_chan(osm_array_t* arr, uint32_t srcid, uint32_t chan_id);
// The kinds of the sets that took at least one direction.
uint32_t mrl_media_arr_apply_halden(osm_array_t* arr, hld_entity_t* entity);
void mrl_media_set_hardnet(osm_array_t* arr, bool on);
void mrl_media_arr_update_by_local_net_changed(osm_array_t* arr);
void mrl_media_arr_clear_on_release(osm_array_t* arr);
void mrl_media_arr_add_recv_chan_info(osm_array_t* arr, uint32_t chan_id);
void mrl_media_arr_remove_recv_chan_info(osm_array_t* arr, uint32_t chan_id);
// Hands a received STRM_CTRL to the set of its media type (data service 0);
// *rsp gets the response for a request (the caller releases it), else null.
void mrl_media_arr_proc_mcmmd(osm_array_t* arr, mrl_call_mcmmd_t* cmd, mrl_call_mcmmd_t** rsp);
// Re-sends every set's pending control once, after `delay_ms`.
void _send_pend_strm_ctrl(osm_array_t* arr, uint32_t delay_ms);

// ---- one media set ---------------------------------------------------------------------

mrl_media_t* mrl_media_create(osm_zone_t* zone, osm_workqueue_t* wq, const mrl_media_param_t* param);
bool mrl_media_retain(mrl_media_t* media);
void mrl_media_release(mrl_media_t* media);
// A new stream of the set's kind (not yet in the set); `chan_name` and
// `chan_id` are the caller's stream parameter and flag.
mrl_stream_t* mrl_media_create_stream(mrl_media_t* media, const char* src_userid, const char* src_svc_id,
                                      const char* dst_userid, const char* dst_svc_id, osm_ostr_t* chan_name,
                                      uint32_t chan_id);
bool mrl_media_open_and_add_stream(mrl_media_t* media, mrl_stream_t* stream, uint32_t media_srcid,
                                   uint32_t fec_srcid, bool start);
bool mrl_media_remove_stream(mrl_media_t* media, mrl_stream_t* stream);
// Not retained; a missing service id matches an empty one.
mrl_stream_t* mrl_media_find_stream(mrl_media_t* media, const char* src_userid, const char* src_svc_id,
                                    const char* dst_userid, const char* dst_svc_id, uint32_t chan_id);
bool mrl_media_open(mrl_media_t* media, mrl_call_mchan_t* mchan);
void mrl_media_close(mrl_media_t* media);
void mrl_media_pair_audio_streams(mrl_media_t* media);
// Both blocks are retained (earlier ones released); each stream gets the key
// of its direction.
void mrl_media_set_crypto(mrl_media_t* media, uint32_t suite, osm_bytes_t* dec_key, osm_bytes_t* enc_key);
void mrl_media_set_measure_rtt(mrl_media_t* media, bool on);
void mrl_media_update_rtt(mrl_media_t* media, uint32_t rtt_ms);
void mrl_media_set_mxtp_trans(mrl_media_t* media, mrl_mxtp_trans_t* trans);
// A session event of the data transport (the session's stream id, the
// direction, the transport's argument pack) for the streams of that direction.
void mrl_media_put_mxtp_sess_event(mrl_media_t* media, uint32_t stream_id, uint32_t dir, osm_ova_t* evt);
extern "C" bool mrl_media_audio_notify_hw_loudness(mrl_media_t* media, uint32_t hw_type, uint32_t loudness, bool reset);
void mrl_media_video_set_encoding_option(mrl_media_t* media, uint32_t keyfrm_max_msec, uint32_t keyfrm_min_msec);
uint32_t mrl_media_video_get_prefer_codec(mrl_media_t* media, int32_t level);
uint32_t mrl_media_get_longest_concurr_streams_cnt(mrl_media_t* media, uint32_t dir);
uint32_t mrl_media_get_running_duration_msec(mrl_media_t* media, uint32_t dir);
uint32_t mrl_media_get_type(mrl_media_t* media);
uint32_t mrl_media_get_index(mrl_media_t* media);
osm_array_t* mrl_media_get_streams(mrl_media_t* media);
// Calls `fn` with each media set of `arr` (nothing for no array), and with
// each stream of `media`, in array order.
template <typename Fn>
void mrl_media_arr_for_each(osm_array_t* arr, Fn&& fn) {
  if (!arr) return;
  osm_array_for_each(arr, [&](osm_array_elem_t* e) { fn(static_cast<mrl_media_t*>(e->u.obj)); });
}
template <typename Fn>
void mrl_media_for_each_stream(mrl_media_t* media, Fn&& fn) {
  osm_array_for_each(mrl_media_get_streams(media),
                     [&](osm_array_elem_t* e) { fn(static_cast<mrl_stream_t*>(e->u.obj)); });
}
bool mrl_media_get_rctrl_param(mrl_media_t* media, uint32_t* send_value, uint32_t* recv_value);
bool mrl_media_get_close_flag(mrl_media_t* media, uint32_t dir);
const char* mrl_media_get_name(mrl_media_t* media);

// ---- stream control ----------------------------------------------------------------------

// START / STOP to the peer for the streams whose direction is in `dir_mask`
// (1 send, 2 receive): the send result (the request id; 0 when the channel
// could not send it), -1 when the set is not open, -9 when the packet cannot
// be built. Either way the control stays pending for its retry.
extern "C" int32_t mrl_media_start(mrl_media_t* media, uint32_t dir_mask);
extern "C" int32_t mrl_media_stop(mrl_media_t* media, uint32_t dir_mask, uint32_t reason);
