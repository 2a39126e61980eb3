// The call engine's video streams. The capture thread enters
// mrl_stream_video_get_send_available and mrl_stream_video_send, which ask
// the frame-rate regulator and hand the frame straight to the media engine's
// video source (which copies it): nothing is allocated there. Decoded frames
// arrive on the media engine's thread and go through the shared receive
// delivery (mrl_stream_vrecv), which notes the received resolution first.
// Every interface slot, the notification timer and the posted tasks run on
// the stream's work queue. The monitoring figures are written by the
// media-engine event handler and read by any thread under a spin lock.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "callengine/stream/mrl_stream_video.h"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/stream/mrl_stream_video_int.h"
#include "callengine/stream/mrl_video_spec.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_resolution.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_video_rx.h"
#include "media/streams/cir_stream_video_tx.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_spin.h"

namespace {

const char kTag[] = "mSTREAM_V";

// Media-engine source formats of the two send formats.
constexpr uint32_t kCirFmtI420 = 0;
// mrl_stream_video_send maps frame format 0 to kCirFmtI420 and any other value to this one, so no
// format number is refused. The size check measures the image as I420 in both cases.
constexpr uint32_t kCirFmtOther = 7;

// One past the last class (0-4), so class_to_res turns it into 0 and a notification that ends
// before a frame came reports resolution 0. It has to be stored explicitly, because a zeroed
// record would read as class 0.
constexpr int32_t kNoClass = 5;  // no frame received since start
constexpr uint32_t kHwCodecType = 3;
// The send side refuses longer user data. fill_and_call cuts received data to the same 64 bytes,
// written there as a literal, so the two numbers have to change together.
constexpr uint64_t kMaxUserData = 64;
// The largest value 16 bits hold. With both sides bounded by it, the products in i420_size stay
// far inside 64 bits.
constexpr uint32_t kMaxSide = 65535;

// Media-log file types.
constexpr uint32_t kFmtRaw = 0;
constexpr uint32_t kFmtCir = 4;

// Log texts for the shared receive delivery. The last one is a format string taking a string and
// then an int, so its conversions must keep that order and type.
const mrl_stream_vrecv_texts_t kRecvTexts = {
    kTag,
    "cannot process video recv, stream is released",
    "recv video param alloc failed",
    "[%s] video recv async tasks are enqueued too many(%d)",
};

bool is_video(const mrl_stream_t* s) { return s->kind == static_cast<uint32_t>(MRL_MEDIA_VIDEO); }
bool is_send(const mrl_stream_t* s) { return s->dir == static_cast<uint32_t>(MRL_DIR_SEND); }
bool is_conf(const mrl_stream_t* s) { return s->comm_type == static_cast<uint32_t>(MRL_CALL_COMM_TYPE_CONF); }

// Resolution value r of 1-5 is class r-1; anything else counts as HD.
int32_t res_to_class(int32_t res) { return res >= 1 && res <= 5 ? res - 1 : static_cast<int32_t>(CIR_RESOLUTION_TYPE_HD); }
// Inverse of res_to_class for the values 1-5: class 2 gives 3. Anything outside 0-4 gives 0, which
// await_res also uses for "nothing awaited", so a caller comparing the two must rule out 0 first.
int32_t class_to_res(int32_t cls) { return cls >= 0 && cls <= 4 ? cls + 1 : 0; }

bool cfg_int(mrl_stream_t* s, int32_t key, int64_t* v) { return mrl_config_get_int_config(s->config, key, v); }
// When the key yields no value the result is false and *on stays as the caller left it. The
// configuration's byte goes through a local first, so a caller's default survives.
bool cfg_bool(mrl_stream_t* s, int32_t key, bool* on) {
  uint8_t v = 0;
  if (!mrl_config_get_bool_config(s->config, key, &v)) return false;
  *on = v != 0;
  return true;
}
bool net_int(mrl_stream_t* s, int32_t key, int64_t* v) { return mrl_config_get_net_int_config(s->config, key, v); }

// Ticks of `clock_rate` to nanoseconds and back, exact in 128 bits and
// saturated, so that any clock rate of 1 to 1e9 (and beyond) holds.
int64_t saturate(__int128 v) {
  // Both bounds are compared in 128 bits before the cast. Casting first would wrap a large value
  // into a wrong, possibly negative, time.
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}
// At 90000 ticks per second, 3000 ticks become 33333333 ns, the fraction being cut. A clock_rate
// of 0 would divide by zero, which is why mrl_stream_video_create refuses it.
int64_t ticks_to_ns(int64_t ticks, int64_t clock_rate) {
  return saturate(static_cast<__int128>(ticks) * 1000000000 / clock_rate);
}
// This division truncates too, so a trip through both functions can end one tick lower: 3000 ticks
// at 90000 become 33333333 ns, and those give 2999 ticks back.
int64_t ns_to_ticks(int64_t ns, int64_t clock_rate) {
  return saturate(static_cast<__int128>(ns) * clock_rate / 1000000000);
}

// Bytes of an I420 image: chroma planes of ceil(w/2) x ceil(h/2).
uint64_t i420_size(uint64_t w, uint64_t h) { return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2); }

// The regulator the send path asks: the hard-network one in hard-network mode.
mrl_fps_regulator_t* active_regulator(mrl_stream_t* s) {
  // The result is null as long as no open had a positive max_fps, because open_send_video then
  // makes no regulators. Both callers run on the capture thread and test for null. hard_net is a
  // plain byte of the stream base, so atomic_ref is what makes this read atomic.
  mrl_stream_video_t* v = _mrl_video(s);
  const uint8_t hard = std::atomic_ref<uint8_t>(s->hard_net).load(std::memory_order_relaxed);
  return hard ? v->hard_reg : v->reg;
}

// A value set with SET_PARAM is followed by mrl_stream_ctrl_cir_strm_apply at the call sites here.
// Several values can be staged first and then share one apply, so a new caller has to add that
// call.
void stage_uint(mrl_stream_t* s, uint32_t key, uint32_t value) {
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_SET_PARAM, static_cast<int32_t>(key), value);
}
// MODIFY_PARAM is the direct route: unlike stage_uint, its callers make no apply call afterwards.
void modify_sint(mrl_stream_t* s, uint32_t key, int32_t value) {
  mrl_stream_ctrl_cir_strm_sint_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, static_cast<int32_t>(key), value);
}
void modify_real(mrl_stream_t* s, uint32_t key, double value) {
  mrl_stream_ctrl_cir_strm_real_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, static_cast<int32_t>(key), value);
}

// The lock is a spin lock, so waiting threads burn processor time. Between lock and unlock there
// is just the copy of one record; logging, allocation and callbacks belong outside.
void lock_mon(mrl_stream_video_t* v) { osm_spin_lock(&v->mon_lock); }
void unlock_mon(mrl_stream_video_t* v) { osm_spin_unlock(&v->mon_lock); }

// A mean interval of 40 ms gives 25 frames per second. An interval of 0, as before the first
// frames, gives 0 instead of a division by zero.
float fps_of_interval(float interval_ms) { return interval_ms > 0.0f ? 1000.0f / interval_ms : 0.0f; }

// ---- monitoring -----------------------------------------------------------------------

// The size and layer of the statistics' current resolution class (0-4);
// false, with the assertion line, for any other class.
template <typename VidStat>
bool copy_current_class(mrl_video_mon_info_t& m, const VidStat& vid) {
  // The class comes from the statistics and is used as an index into res[], so the range test has
  // to stay ahead of that access.
  const int32_t cur = vid.cur_resolution_type;
  if (cur < 0 || cur > 4) {
    OSM_LOG_ASSERT("Invalid Idx");
    return false;
  }
  const cir_stat_vid_resolution_t& r = vid.res[cur];
  m.width = r.width;
  m.height = r.height;
  m.layer = r.layer_id;
  return true;
}

// The new figures are built in a local record and copied to v->mon in one step under the lock, so
// a reader gets either the old set or the new one, not a mixture. An early return for missing,
// short or odd statistics leaves the previous figures in place. The `value` fields stay 0 here, as
// mrl_stream_video_get_mon_info fills them from live counters.
void update_monitoring_info(mrl_stream_t* s, cir_stat_t* stat) {
  if (!stat || !stat->data) return;
  mrl_stream_video_t* v = _mrl_video(s);
  mrl_video_mon_info_t m{};
  if (is_send(s)) {
    // The data is untyped and gets cast by the stream's direction, so its size is tested first. A
    // longer record passes, and only the known part is read.
    if (stat->size < sizeof(cir_stream_video_tx_stat_t)) return;
    const auto* st = static_cast<const cir_stream_video_tx_stat_t*>(stat->data);
    if (!copy_current_class(m, st->vid)) return;
    const cir_stat_vid_encoder_t& e = st->vid.encoder;
    m.u.tx.encoded = e.encoded_frames;
    m.u.tx.skipped = e.codec_skipped;
    m.u.tx.dropped = e.app_dropped;
    m.u.tx.failed = e.failed_frames;
    // The encoder's figure is divided by 1000 and the fraction dropped: 1500000 becomes 1500.
    m.u.tx.target_kbps = static_cast<uint32_t>(e.target_rate / 1000);
    m.u.tx.fps = fps_of_interval(e.encode_interval.mean);
    m.u.tx.rtp_bps = st->rtp.bitrate_recent;
    m.u.tx.fec = st->fec.bitrate;
  } else {
    if (stat->size < sizeof(cir_stream_video_rx_stat_t)) return;
    const auto* st = static_cast<const cir_stream_video_rx_stat_t*>(stat->data);
    if (!copy_current_class(m, st->vid)) return;
    const cir_stat_vid_decoder_t& d = st->vid.decoder;
    // Partly decoded pictures count as decoded too, so this figure can be higher than the number
    // of complete pictures.
    m.u.rx.decoded = d.decoded_whole + d.decoded_partial;
    m.u.rx.dropped = d.dropped_frames;
    m.u.rx.skipped = d.defrag_dropped_packets;
    m.u.rx.failed = d.failed_frames;
    m.u.rx.fps = fps_of_interval(d.decode_interval.mean);
    m.u.rx.fsb_cur_ms = static_cast<uint32_t>(st->vid.fsb.jitter_ms.last);
    m.u.rx.fsb_tar_ms = st->vid.fsb.target_jitter_ms;
    m.u.rx.retx_req = st->vid.fsb.retrans_requests;
    m.u.rx.retx_res = st->vid.fsb.retrans_restored;
    m.u.rx.rtp_bps = st->rtp.bitrate_recent;
    m.u.rx.fec = st->fec.fec_bitrate;
  }
  lock_mon(v);
  v->mon = m;
  unlock_mon(v);
}

// ---- received-resolution notification --------------------------------------------------

void res_timer_finalizer(void* arg) { mrl_stream_release(static_cast<mrl_stream_t*>(arg)); }

// Answers the armed notification with `res` and disarms it.
void answer_notify(mrl_stream_t* s, int32_t res) {
  mrl_stream_video_t* v = _mrl_video(s);
  // Callback, user data and timer are moved to locals and the fields cleared before the callback
  // runs. The callback may therefore arm a new notification at once; clearing afterwards would
  // wipe that new one out.
  mrl_stream_video_res_recv_cb cb = v->res_cb;
  void* ud = v->res_ud;
  osm_wqtimer_t* t = v->res_timer;
  v->res_cb = nullptr;
  v->res_ud = nullptr;
  v->res_timer = nullptr;
  v->await_res.store(0, std::memory_order_relaxed);
  if (t) {
    osm_wqtimer_cancel(t);
    osm_wqtimer_release(t);  // the stream reference goes with the timer
  }
  if (!cb) return;
  // The peer id is made for this one call, and the reference held here is dropped as soon as the
  // callback returns.
  mrl_peer_id_t* peer = mrl_peer_id_create(s->src_userid, s->src_svc_id);
  cb(peer, s->chan_id, res, ud);
  mrl_peer_id_release(peer);
}

// Ends an armed notification early with the class of the latest received frame, or 0 if none came
// since the start. The time-out, the stop of a receive stream and the arming of a newer
// notification all come through here, so a waiting caller gets an answer in each case.
void clear_notify_res_recv(mrl_stream_t* s) {
  mrl_stream_video_t* v = _mrl_video(s);
  if (!v->res_cb) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] clearing resolution recv notification callback", s->label);
  answer_notify(s, class_to_res(v->rx_res_class.load(std::memory_order_relaxed)));
}

void tmr_task_res_recv(void* arg) {
  auto* s = static_cast<mrl_stream_t*>(arg);
  mrl_stream_video_t* v = _mrl_video(s);
  // A null callback means that the awaited frame, a stop or a replacement has answered already, so
  // a late timer run must do nothing.
  if (!v->res_cb) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] resolution recv timeout for %s", s->label,
          mrl_video_res_str(v->await_res.load(std::memory_order_relaxed)));
  clear_notify_res_recv(s);
}

// Carries one stream reference from the media engine's thread to the work queue.
// task_res_recv_noti frees the record and gives the reference back.
struct res_noti_task {
  mrl_stream_t* s;
  int32_t res;
};

// The awaited resolution arrived. Only the notification that is still armed
// for it is answered: a time-out or a newer notification may have come first.
void task_res_recv_noti(void* arg) {
  auto* t = static_cast<res_noti_task*>(arg);
  mrl_stream_t* s = t->s;
  mrl_stream_video_t* v = _mrl_video(s);
  // The state may have changed between posting and running. If resolution 3 was awaited, timed
  // out, and 4 is armed now, t->res is 3 and does not match, so the new notification stays armed.
  if (v->res_cb && v->await_res.load(std::memory_order_relaxed) == t->res) answer_notify(s, t->res);
  // The stream pointer was copied out of the record above, so the record can go first. The stream
  // reference goes last because this may be the one that keeps the stream alive.
  osm_mem_release(t);
  mrl_stream_release(s);
}

// Receive hook, on the media engine's thread: the class of the frame.
void on_recv_frame(mrl_stream_t* s, cir_frame_t* frame) {
  mrl_stream_video_t* v = _mrl_video(s);
  const cir_frame_video_desc_t& d = frame->desc.u.video;
  const int32_t cls = cir_get_resolution_class_from_wxh(d.width, d.height);
  // The class is stored before the test for an awaited resolution, and for each frame, so that a
  // time-out can report what is really arriving even if it is not what was asked for.
  v->rx_res_class.store(cls, std::memory_order_relaxed);
  const int32_t awaited = v->await_res.load(std::memory_order_relaxed);
  // The test for 0 is needed on its own: class_to_res also returns 0 for an unknown class, which
  // would otherwise equal "nothing awaited" and post a useless task.
  if (awaited == 0 || class_to_res(cls) != awaited) return;
  // The posted task outlives this call and needs its own reference. A stream already on its way
  // out gives none, and the notification is then left to the release path.
  if (!mrl_stream_retain(s)) return;
  auto* t = static_cast<res_noti_task*>(osm_mem_calloc(nullptr, 8, 1, sizeof(res_noti_task)));
  // Without memory for the task the reference is returned and the notification stays armed, so the
  // next frame of the awaited resolution tries again.
  if (!t) {
    mrl_stream_release(s);
    return;
  }
  *t = {s, awaited};
  // await_res is cleared on the queue, not here, so further matching frames may post more tasks
  // before the first one runs. The first answers and the later ones find nothing armed.
  osm_workqueue_async(s->wq, task_res_recv_noti, t);
}

// Delivery: the received-video record over the frame.
void fill_and_call(mrl_stream_t* s, cir_frame_t* frame, mrl_stream_recv_frame_cb cb) {
  // Runs once per delivered picture. The record lies on the stack, and its pointers borrow from
  // the frame and from the stream's strings, so the callback must copy whatever it wants to keep.
  const cir_frame_video_desc_t& d = frame->desc.u.video;
  mrl_recv_vidfrm_t r{};
  r.format = 0;
  r.data = cir_frame_get_payload(frame);
  r.size = cir_frame_get_payload_len(frame);
  r.width = d.width;
  r.height = d.height;
  // Values above 3 are outside the range the record allows and are delivered as 0, no rotation.
  r.rotation = d.rotation <= 3 ? d.rotation : 0;
  // The length is signed and comes with the frame, so it is clamped at both ends: -1 becomes 0 and
  // 80 becomes 64. With 0 the pointer is null as well, so the two fields agree.
  const int32_t ud_len = d.user_data_len < 0 ? 0 : d.user_data_len > 64 ? 64 : d.user_data_len;
  r.user_data = ud_len > 0 ? d.user_data : nullptr;
  r.user_data_len = static_cast<uint64_t>(ud_len);
  r.src_userid = s->src_userid ? osm_ostr_get_str(s->src_userid) : nullptr;
  r.src_svcid = s->src_svc_id ? osm_ostr_get_str(s->src_svc_id) : nullptr;
  // Channel names and user data come from the copies taken at create, which stay unchanged until
  // video_release. This code can run on another thread than the work queue, where the base's own
  // channel fields are handled.
  const mrl_stream_video_t* v = _mrl_video(s);
  r.chan_name = v->rx_chan_name ? osm_ostr_get_str(v->rx_chan_name) : nullptr;
  r.tagged_chan_name = v->rx_tagged_chan_name ? osm_ostr_get_str(v->rx_tagged_chan_name) : nullptr;
  r.stream = s;
  cb(&r, v->rx_user_data);
}

// Registered by video_create_target with the stream as user data. The answer of the shared
// delivery goes back to the media engine unchanged; on_recv_frame and fill_and_call are reached
// through that delivery.
int32_t on_cir_recv_video(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  return _mrl_stream_vrecv_on_media(s, &_mrl_video(s)->vrecv, frame);
}

// ---- open ---------------------------------------------------------------------------

struct tap_row {
  int32_t ml_key;
  int32_t rpc_key;  // -1: none
  const char* place;
  uint32_t fmt;
};

// The rows follow a picture from input to output. The format changes from raw to the engine's own
// at the encoder's output, so a new row must take the format of its side of the encoder.
const tap_row kTxTaps[] = {
    {MRL_CFG_VTX_ML_INPUT, MRL_CFG_VTX_RPC_INPUT, "S.NORMAL_VIDEO.TX I", kFmtRaw},
    {MRL_CFG_VTX_ML_PRE_CODEC, MRL_CFG_VTX_RPC_PRE_CODEC, "S.NORMAL_VIDEO.TX:F.video_encoder I", kFmtRaw},
    {MRL_CFG_VTX_ML_PST_CODEC, MRL_CFG_VTX_RPC_PST_CODEC, "S.NORMAL_VIDEO.TX:F.video_encoder O", kFmtCir},
    {MRL_CFG_VTX_ML_PST_RTP, -1, "S.NORMAL_VIDEO.TX:F.rtp_sender:N.rtp_encoder O", kFmtCir},
    {MRL_CFG_VTX_ML_OUTPUT, MRL_CFG_VTX_RPC_OUTPUT, "S.NORMAL_VIDEO.TX O", kFmtCir},
};

// The reverse of the send table: data stays in the engine's format up to the decoder's input and
// is raw from its output on.
const tap_row kRxTaps[] = {
    {MRL_CFG_VRX_ML_INPUT, MRL_CFG_VRX_RPC_INPUT, "S.NORMAL_VIDEO.RX I", kFmtCir},
    {MRL_CFG_VRX_ML_PRE_RTP, -1, "S.NORMAL_VIDEO.RX:F.rtp_receiver:N.rtp_decoder I", kFmtCir},
    {MRL_CFG_VRX_ML_PRE_CODEC, MRL_CFG_VRX_RPC_PRE_CODEC, "S.NORMAL_VIDEO.RX:F.video_decoder I", kFmtCir},
    {MRL_CFG_VRX_ML_PST_CODEC, MRL_CFG_VRX_RPC_PST_CODEC, "S.NORMAL_VIDEO.RX:F.video_decoder O", kFmtRaw},
    {MRL_CFG_VRX_ML_OUTPUT, MRL_CFG_VRX_RPC_OUTPUT, "S.NORMAL_VIDEO.RX O", kFmtRaw},
};

// Media logs and replacers of the configuration, attached by the stream
// base when the media-engine stream opens.
void create_mediaprobe(mrl_stream_t* s, const char* dir) {
  // Works through the table of the stream's direction, then reads two further keys whose setting
  // is a string, one for each file format. Those calls pass no place, unlike the rows of the
  // table.
  const bool send = is_send(s);
  if (!send && s->dir != static_cast<uint32_t>(MRL_DIR_RECV)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Undefined cstrm_dir(%s/%d) - Video", mrl_dir_str(static_cast<int32_t>(s->dir)),
            static_cast<int>(s->dir));
    return;
  }
  const char* name = send ? "VTX" : "VRX";
  const tap_row* rows = send ? kTxTaps : kRxTaps;
  const size_t count = send ? sizeof kTxTaps / sizeof kTxTaps[0] : sizeof kRxTaps / sizeof kRxTaps[0];
  for (size_t i = 0; i < count; ++i) {
    _enable_medialog_by_bool(s, rows[i].ml_key, dir, rows[i].fmt, rows[i].place, name);
    if (rows[i].rpc_key >= 0) _load_replacer_by_str(s, rows[i].rpc_key, dir, rows[i].place);
  }
  _enable_medialog_by_str(s, send ? MRL_CFG_VTX_ML_ADDR_RAW : MRL_CFG_VRX_ML_ADDR_RAW, dir, kFmtRaw, name);
  _enable_medialog_by_str(s, send ? MRL_CFG_VTX_ML_ADDR_CIR : MRL_CFG_VRX_ML_ADDR_CIR, dir, kFmtCir, name);
}

void load_ovld(mrl_stream_t* s, int32_t enable_key, int32_t on_key, int32_t off_key) {
  bool on = false;
  // The enable key must be present and true; an absent key leaves overload handling alone. A
  // failure to enable it is logged and not returned, so the open still succeeds.
  if (!cfg_bool(s, enable_key, &on) || !on) return;
  int64_t hi = 0, lo = 0;
  cfg_int(s, on_key, &hi);
  cfg_int(s, off_key, &lo);
  if (!mrl_stream_ctrl_cir_strm_ovld_enable(s->cstrm, static_cast<uint32_t>(hi), static_cast<uint32_t>(lo)))
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set ovld enable");
}

// Called once the media-engine stream is open. The first three settings are staged and take effect
// together with one apply; the others are changed directly. A key that yields no value produces no
// call, so the engine keeps what it had.
void load_vtx_config(mrl_stream_t* s) {
  int64_t v = 0;
  bool b = false;
  bool staged = false;
  if (cfg_bool(s, MRL_CFG_VTX_TL_ENABLE, &b)) {
    stage_uint(s, CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL, b ? 1 : 0);
    staged = true;
  }
  if (cfg_int(s, MRL_CFG_VTX_QA_TOOLS, &v)) {
    stage_uint(s, CIR_STREAM_VIDEO_TX_KEY_QA_TOOLS, static_cast<uint32_t>(v));
    staged = true;
  }
  if (cfg_bool(s, MRL_CFG_VTX_ARES_DISABLE, &b)) {
    stage_uint(s, CIR_STREAM_VIDEO_TX_KEY_DISABLE_ADAPTIVE_RES, b ? 1 : 0);
    staged = true;
  }
  // With none of the three keys set there is nothing staged, and the apply is skipped.
  if (staged) mrl_stream_ctrl_cir_strm_apply(s->cstrm);
  const bool conf = is_conf(s);
  // Calls and conferences have separate keys for the loss thresholds. The configured number is in
  // thousandths: 150 is handed on as 0.15.
  if (net_int(s, conf ? MRL_NCFG_CNF_VTX_FEC_LOSSKR_TOON : MRL_NCFG_CALL_VTX_FEC_LOSSKR_TOON, &v))
    modify_real(s, CIR_STREAM_VIDEO_TX_KEY_FEC_LOSSRT_TH_HI, static_cast<double>(v) / 1000.0);
  if (net_int(s, conf ? MRL_NCFG_CNF_VTX_FEC_LOSSKR_TOOFF : MRL_NCFG_CALL_VTX_FEC_LOSSKR_TOOFF, &v))
    modify_real(s, CIR_STREAM_VIDEO_TX_KEY_FEC_LOSSRT_TH_LO, static_cast<double>(v) / 1000.0);
  if (cfg_int(s, MRL_CFG_VTX_FEC_SB_HI, &v))
    modify_sint(s, CIR_STREAM_VIDEO_TX_KEY_FEC_SB_LATENCY_HI, static_cast<int32_t>(v));
  if (cfg_int(s, MRL_CFG_VTX_FEC_SB_LO, &v))
    modify_sint(s, CIR_STREAM_VIDEO_TX_KEY_FEC_SB_LATENCY_LO, static_cast<int32_t>(v));
  if (cfg_bool(s, MRL_CFG_VTX_RETRANS_BY_FEC, &b))
    modify_sint(s, CIR_STREAM_VIDEO_TX_KEY_RETX_DIRECT, b ? 1 : 0);
  load_ovld(s, MRL_CFG_VTX_OC_ENABLE, MRL_CFG_VTX_OC_DROP_THRE_TOON, MRL_CFG_VTX_OC_DROP_THRE_TOOFF);
}

// Runs before the media-engine stream opens and again when the local network changes, so it must
// suit both an unopened and a running stream. Keys without a value for the current network leave
// the earlier setting standing.
void load_vrx_net_config(mrl_stream_t* s) {
  const bool conf = is_conf(s);
  int64_t v = 0;
  uint8_t b = 0;
  if (mrl_config_get_net_bool_config(s->config, MRL_NCFG_VRX_ENABLE_RETRANS, &b))
    modify_sint(s, CIR_STREAM_VIDEO_RX_KEY_ENABLE_RETRANS, b ? 1 : 0);
  if (net_int(s, MRL_NCFG_VRX_CNT_RETRANS_REQ, &v))
    modify_sint(s, CIR_STREAM_VIDEO_RX_KEY_MAX_REQ_CON_RETRANS_CNT, static_cast<int32_t>(v));
  if (net_int(s, conf ? MRL_NCFG_CNF_VRX_MIN_FSBUFF_MS : MRL_NCFG_CALL_VRX_MIN_FSBUFF_MS, &v))
    modify_sint(s, CIR_STREAM_VIDEO_RX_KEY_MIN_BUFF_TIME_MS, static_cast<int32_t>(v));
  if (net_int(s, conf ? MRL_NCFG_CNF_VRX_MAX_FSBUFF_MS : MRL_NCFG_CALL_VRX_MAX_FSBUFF_MS, &v))
    modify_sint(s, CIR_STREAM_VIDEO_RX_KEY_MAX_BUFF_TIME_MS, static_cast<int32_t>(v));
}

// The order matters: the network settings go to the stream first, then the attributes are made,
// adjusted and used for the open, and overload handling is enabled once the open has succeeded.
bool open_recv_video(mrl_stream_t* s) {
  mrl_stream_video_t* v = _mrl_video(s);
  load_vrx_net_config(s);
  cir_media_attr_t rx{};
  cir_media_attr_t out{};
  bool ok = cir_stream_video_rx_make_attr(s->cstrm, s->srcid, v->codec, v->codec_variant, s->pt, s->fec_pt,
                                          s->crypto_type, s->srtp_key, s->srtp_key_len, &rx, &out);
  if (ok) {
    int64_t wnd = 0;
    // cir_stream_video_rx_make_attr fills the attributes, so the configured window size has to be
    // written after it and before the open that consumes them.
    if (cfg_int(s, MRL_CFG_VRX_SRTP_WND_SIZE, &wnd)) rx.rtp.srtp_wnd_size = static_cast<uint32_t>(wnd);
    ok = _mrl_stream_open_cir_strm(s, &rx, &out);
  }
  if (!ok) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] video recv open failed", s->label);
    return false;
  }
  load_ovld(s, MRL_CFG_VRX_OC_ENABLE, MRL_CFG_VRX_OC_DROP_THRE_TOON, MRL_CFG_VRX_OC_DROP_THRE_TOOFF);
  return true;
}

void release_regulators(mrl_stream_video_t* v) {
  mrl_fps_regulator_release(v->reg);
  mrl_fps_regulator_release(v->hard_reg);
  // The pointers are cleared so that a later call, from create_regulators on another open or from
  // video_release, does not release the same regulators twice.
  v->reg = nullptr;
  v->hard_reg = nullptr;
}

// Makes the pair that active_regulator chooses from: one for normal operation, ranging between
// min_fps and the negotiated max_fps, and one for hard-network mode. Either pointer may end up
// null if its creation fails, and the send path tests for that.
void create_regulators(mrl_stream_t* s) {
  mrl_stream_video_t* v = _mrl_video(s);
  release_regulators(v);  // a stream opened again
  int64_t min_fps = 0, max_drop = 0, mon = 0, stable = 0, start_cnt = 0, hard_fps = 1;
  cfg_int(s, MRL_CFG_VTX_MIN_FPS, &min_fps);
  cfg_int(s, MRL_CFG_VTX_AFPS_MAX_DROP, &max_drop);
  cfg_int(s, MRL_CFG_VTX_AFPS_MON_SEC, &mon);
  cfg_int(s, MRL_CFG_VTX_AFPS_STABLE_SEC, &stable);
  cfg_int(s, MRL_CFG_VTX_AFPS_MEASURE_START_CNT, &start_cnt);
  // Restores the default of 1 frame per second when the key yields no value, whatever the read
  // left in hard_fps.
  if (!cfg_int(s, MRL_CFG_VTX_HARD_NET_FPS, &hard_fps)) hard_fps = 1;
  mrl_fps_regulator_param_t p{v->clock_rate, v->max_fps, min_fps, max_drop, mon, stable,
                              static_cast<int32_t>(start_cnt)};
  v->reg = mrl_fps_regulator_create(s->zone, s->label, s->wq, &p);
  // The second regulator reuses the record with both limits at the same rate and no allowed drop.
  // With hard_fps at 1 it has fps 1 and min_fps 1, so there is no range to adapt in. Clock rate
  // and the two periods carry over.
  p.fps = hard_fps;
  p.min_fps = hard_fps;
  p.max_drop_fps = 0;
  p.measure_start_cnt = 0;
  v->hard_reg = mrl_fps_regulator_create(s->zone, s->label, s->wq, &p);
}

// VTX_FEC_SB_SZ: "<width>x<height>".
void apply_fec_sb_size(mrl_stream_t* s, cir_media_attr_t* out) {
  osm_ostr_t* text = osm_ostr_create(s->zone);
  if (!text) return;
  if (mrl_config_get_str_config(s->config, MRL_CFG_VTX_FEC_SB_SZ, text)) {
    const char* value = osm_ostr_get_str(text);
    // Counts the pieces between the separators: "640x360" has 2, "640" has 1 and "1x2x3" has 3.
    // Only a lower-case x counts as one.
    size_t parts = 1;
    for (const char* c = value; *c; ++c) parts += *c == 'x';
    if (parts != 2) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Configuration for source block is fail. count must be 2(width, height). current=%zu",
              parts);
    } else {
      const uint32_t w = static_cast<uint32_t>(strtoul(value, nullptr, 10));
      // strchr cannot return null here, since exactly one x was counted. strtoul stops at the x
      // when reading the width, and yields 0 for a side that has no digits.
      const uint32_t h = static_cast<uint32_t>(strtoul(strchr(value, 'x') + 1, nullptr, 10));
      cir_stream_video_tx_make_fec_sbsize(&out->fec, w, h);
    }
  }
  osm_ostr_release(text);
}

bool open_send_video(mrl_stream_t* s) {
  mrl_stream_video_t* v = _mrl_video(s);
  // Without a positive max_fps no regulator is made, and mrl_stream_video_send then refuses frames
  // with the "fps regulator is null" line.
  if (v->max_fps > 0) create_regulators(s);
  cir_media_attr_t in{};
  cir_media_attr_t out{};
  bool ok = cir_stream_video_tx_make_attr(s->cstrm, s->srcid, 0, v->codec, v->codec_variant, s->target_kbps,
                                          static_cast<uint32_t>(v->max_fps), static_cast<uint32_t>(v->max_res_class),
                                          s->pt, s->fec_pt, s->crypto_type, s->srtp_key, s->srtp_key_len, &in, &out);
  if (ok) {
    // Has to come after the attributes are made, which fills `out`, and before the open, which
    // reads it.
    apply_fec_sb_size(s, &out);
    ok = _mrl_stream_open_cir_strm(s, &in, &out);
  }
  if (!ok) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] video send open failed", s->label);
    return false;
  }
  load_vtx_config(s);
  return true;
}

// ---- interface slots ------------------------------------------------------------------

bool video_open(mrl_stream_t* s, const mrl_stream_open_param_t* param, const char* medialog_dir) {
  // The negotiated values are stored first because both open paths read them from the record.
  // max_res_class is kept as a class, not as a resolution value; class_to_res converts it for
  // callers.
  mrl_stream_video_t* v = _mrl_video(s);
  v->codec = param->codec;
  v->max_fps = static_cast<int32_t>(param->extra[1]);
  v->max_res_class = static_cast<int32_t>(param->extra[2]);
  v->codec_variant = param->extra[3];
  _mrl_stream_vrecv_reset(&v->vrecv);
  create_mediaprobe(s, medialog_dir);
  return is_send(s) ? open_send_video(s) : open_recv_video(s);
}

void video_start(mrl_stream_t* s) {
  // A send stream begins with fresh frame timing, so a restart does not measure against frames
  // from before the stop. The hard-network regulator is reset in video_hard_net_switched instead.
  // A receive stream forgets the last class, so a time-out cannot report a picture of the previous
  // run.
  mrl_stream_video_t* v = _mrl_video(s);
  if (is_send(s)) {
    if (v->reg) mrl_fps_regulator_reset(v->reg);
    v->last_ccfs_state = 0;
  } else {
    v->rx_res_class.store(kNoClass, std::memory_order_relaxed);
  }
}

void video_started_tx(mrl_stream_t* s) {
  // The stream's own channel takes precedence over the tagged one. With channel 5 the media engine
  // gets 5 and tag 5; with channel 0 and tagged channel 7 it gets 0 and tag 7. If both are 0 the
  // tag is switched off.
  const uint32_t tagged = s->chan_id != 0 ? s->chan_id : s->tagged_chan_id;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] setting channel info with initial value (tagged_ch_id:%u  ch_id:%u)",
          s->label, tagged, s->chan_id);
  cir_stream_video_tx_set_ch_info(s->cstrm, s->chan_id, tagged != 0, tagged);
}

cir_stat_t* video_stop(mrl_stream_t* s) {
  _mlv_rctrl_stop(s);
  const bool send = is_send(s);
  // The record is sized for the stream's direction, the same choice update_monitoring_info makes
  // when it casts. It is returned to the caller, which then owns it.
  cir_stat_t* stat = cir_stat_create(s->zone, send ? "video_tx_stat" : "video_rx_stat",
                                     send ? sizeof(cir_stream_video_tx_stat_t) : sizeof(cir_stream_video_rx_stat_t));
  // A notification still waiting is answered now, as no further frames will arrive to satisfy it.
  if (!send) clear_notify_res_recv(s);
  return stat;
}

// The regulators stay until the last release: a capture thread that passed
// the started check before the stop may still be asking them.
void video_close(mrl_stream_t* s) {
  // video_stop makes the same call, so it can run twice for one stream.
  _mlv_rctrl_stop(s);
  _mrl_stream_vrecv_clear_cb(&_mrl_video(s)->vrecv);
}

void video_measure_rtt(mrl_stream_t* s, bool enable) {
  // Just the request to enable has an effect; a request to disable is ignored. Measuring also
  // needs a positive period in the configuration and an open media-engine stream.
  if (!enable) return;
  int64_t sec = 0;
  if (cfg_int(s, MRL_CFG_VID_MRTT_PERIOD_SEC, &sec) && sec > 0 && s->cstrm)
    cir_stream_enable_rttrq(s->cstrm, 1, static_cast<int32_t>(sec));
}

void video_update_rtt(mrl_stream_t* s, uint32_t rtt_ms) {
  if (s->cstrm) cir_stream_update_ext_rtt(s->cstrm, rtt_ms);
}

cir_target_t* video_create_target(mrl_stream_t* s, const char* label) {
  // A send stream delivers no pictures to the application, so it has no target and returns null.
  if (is_send(s)) return nullptr;
  return cir_target_create(label, s, on_cir_recv_video, nullptr);
}

// True means the event is finished here, false hands it on to the stream base. The statistics are
// therefore read for monitoring and still reach the base.
bool video_on_cir_event(mrl_stream_t* s, const cir_event_t* e) {
  switch (e->id) {
    case CIR_EVENT_STREAM_REPORT_STAT:
      update_monitoring_info(s, reinterpret_cast<cir_stat_t*>(e->param.data));
      return false;  // the base reports the statistics on
    case CIR_EVENT_STREAM_REPORT_DROPPED_FRAME: {
      osm_ova_t* pack = e->param.ova;
      if (!pack) return true;
      // The pack is read in sequence, each read moving on to the next value, so the timestamp must
      // be taken before the queue length even where one is not needed.
      const int64_t ts_ns = osm_ova_next_as<int64_t>(pack);
      const int64_t queued = osm_ova_next_as<int64_t>(pack);
      mrl_stream_video_t* v = _mrl_video(s);
      // The engine counts in nanoseconds, while the regulator is fed ticks of the stream's clock
      // elsewhere, so the time is converted before it is passed on.
      const int64_t ticks = ns_to_ticks(ts_ns, v->clock_rate);
      if (v->reg) mrl_fps_regulator_notify_encoder_frame_drop(v->reg, ticks);
      OSM_LOG(OSM_LOG_INFO, kTag, "[DROP_FRAME] strm=%s  frm_cnt_in_q=%d  ts=%lld", s->label,
              static_cast<int>(queued), static_cast<long long>(ticks));
      return true;
    }
    default:
      return false;
  }
}

void video_local_net_changed(mrl_stream_t* s) {
  if (is_send(s))
    _mrl_stream_video_rc_local_net_changed(s);
  else
    load_vrx_net_config(s);
}

void video_hard_net_switched(mrl_stream_t* s, bool on) {
  if (!is_send(s)) return;
  mrl_stream_video_t* v = _mrl_video(s);
  // The regulator of the mode being entered is reset, because it was idle while the other was in
  // use and its timing is out of date. The target bitrate is touched just when the mode is
  // switched on, and then only if the configuration names one.
  if (!on) {
    if (v->reg) mrl_fps_regulator_reset(v->reg);
    return;
  }
  if (v->hard_reg) mrl_fps_regulator_reset(v->hard_reg);
  int64_t kbps = 0;
  if (!cfg_int(s, MRL_CFG_VTX_HARD_NET_TAR_KBPS, &kbps)) return;
  // Kept in the stream as well as sent to the engine, so the stored target and the engine's agree.
  s->target_kbps = static_cast<uint32_t>(kbps);
  stage_uint(s, CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE, s->target_kbps);
  mrl_stream_ctrl_cir_strm_apply(s->cstrm);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] modify target bitrate (%lldkbps) by hard net", s->label,
          static_cast<long long>(kbps));
}

void video_set_fec_bypass(mrl_stream_t* s, bool on) {
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM,
                                         static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_FEC_BYPASS), on ? 1 : 0);
}

void clear_chan_chg(mrl_stream_video_t* v) {
  // The reference must be dropped before the record is overwritten, or it would be lost. A req_id
  // of -1 marks that no change is under way; 0 would count as a running request.
  osm_ostr_release(v->chg.chan_name);
  v->chg = {-1, 0, nullptr, nullptr, nullptr};
}

bool video_change_dst_chan(mrl_stream_t* s, uint32_t chan_id, osm_ostr_t* chan_name, mrl_stream_completion_cb cb,
                           void* user_data) {
  mrl_stream_video_t* v = _mrl_video(s);
  // A channel change takes two steps: this function has the event callback send the request and
  // notes its id, and video_chan_chg_result completes it when the answer comes. One change can run
  // at a time. Each refusal fires the completion with 1 and returns false, so the caller gets a
  // completion either way.
  if (v->chg.req_id >= 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is already changing dst channel (%s/%u)", s->label,
            v->chg.chan_name ? osm_ostr_get_str(v->chg.chan_name) : "", v->chg.chan_id);
    mrl_stream_fire_completion(1, cb, user_data);
    return false;
  }
  if (!s->evt_cb) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] does not have event callback, cannot request ch-chg", s->label);
    mrl_stream_fire_completion(1, cb, user_data);
    return false;
  }
  mrl_stream_evt_t evt{};
  evt.evt = MRL_STREAM_EVT_REQ_CHAN_CHANGE;
  evt.data.chan_chg.chan_id = chan_id;
  evt.data.chan_chg.cur_chan_id = s->chan_id;
  // The event callback writes the request id into this field before it returns. The preset -1
  // makes a callback that leaves it alone count as a failed request.
  evt.data.chan_chg.result = -1;
  _mrl_stream_fire_evt(s, &evt);
  const int32_t req_id = evt.data.chan_chg.result;
  if (req_id < 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] failed to send ch-chg req (%u -> %u)", s->label, s->chan_id, chan_id);
    mrl_stream_fire_completion(1, cb, user_data);
    return false;
  }
  v->chg.req_id = req_id;
  v->chg.chan_id = chan_id;
  // The name is kept until the answer arrives and so needs its own reference. If none can be had,
  // the change goes on with the id alone.
  v->chg.chan_name = chan_name && osm_ostr_retain(chan_name) ? chan_name : nullptr;
  v->chg.cb = cb;
  v->chg.user_data = user_data;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] sent ch-chg req (%u -> %u)", s->label, s->chan_id, chan_id);
  return true;
}

bool video_tag_src_chan(mrl_stream_t* s, uint32_t tagged_id) {
  // A stream without a channel name sends its tag with channel 0. One that has a name keeps its
  // current channel info, and the call still returns true.
  if (!s->chan_name) return cir_stream_video_tx_set_ch_info(s->cstrm, 0, tagged_id != 0, tagged_id);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "stream[%s] is curretly not sending to main-room (%s/%u), not modifying tagged chann info to %u", s->label,
          osm_ostr_get_str(s->chan_name), s->chan_id, tagged_id);
  return true;
}

void video_chan_chg_result(mrl_stream_t* s, uint32_t req_id, int32_t result) {
  mrl_stream_video_t* v = _mrl_video(s);
  // An answer that belongs to no running request is ignored. The test for a negative id must come
  // first: -1 cast to unsigned is 4294967295 and would match a request of that number.
  if (v->chg.req_id < 0 || static_cast<uint32_t>(v->chg.req_id) != req_id) return;
  const char* name = v->chg.chan_name ? osm_ostr_get_str(v->chg.chan_name) : "";
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] processing ch-chg rsp (req-id=%d  dst-ch=%s/%u) result=%s", s->label,
          v->chg.req_id, name, v->chg.chan_id, result == 0 ? "success" : "failure");
  if (result != 0) {
    mrl_stream_fire_completion(1, v->chg.cb, v->chg.user_data);
  } else if (cir_stream_video_tx_set_ch_info(s->cstrm, v->chg.chan_id, v->chg.chan_id != 0, v->chg.chan_id)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] succeeded to change dst channel", s->label);
    // The stream takes a second reference to the name, since clear_chan_chg below gives back the
    // one held by the change record.
    s->chan_name.adopt(v->chg.chan_name && osm_ostr_retain(v->chg.chan_name) ? v->chg.chan_name : nullptr);
    s->chan_id = v->chg.chan_id;
    mrl_stream_fire_completion(0, v->chg.cb, v->chg.user_data);
    // The stream now has a channel of its own, so the old tag is dropped; otherwise
    // video_started_tx could fall back to it whenever the channel id is 0.
    s->tagged_chan_name.release();
    s->tagged_chan_id = 0;
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] failed to change dst channel", s->label);
    mrl_stream_fire_completion(1, v->chg.cb, v->chg.user_data);
  }
  // Reached by success and both failures, so the next change is no longer refused as "already
  // changing".
  clear_chan_chg(v);
}

void video_release(mrl_stream_t* s) {
  // Runs as the release function given to the stream base, also for a stream whose creation failed
  // halfway. At this point no capture thread holds a reference, so the regulators can go.
  mrl_stream_video_t* v = _mrl_video(s);
  _mlv_rctrl_uninit(s);
  release_regulators(v);
  osm_ostr_release(v->chg.chan_name);
  v->chg.chan_name = nullptr;
  osm_ostr_release(v->rx_chan_name);
  osm_ostr_release(v->rx_tagged_chan_name);
  v->rx_chan_name = nullptr;
  v->rx_tagged_chan_name = nullptr;
  _mrl_stream_vrecv_release(&v->vrecv);
}

mrl_stream_iface_t make_iface(bool send) {
  // Slots that do not suit the direction stay null from this initialisation. Channel changes,
  // bitrate and error-correction control exist on the send side, round-trip measuring on the
  // receive side.
  mrl_stream_iface_t t{};
  t.open = video_open;
  t.start = video_start;
  t.stop = video_stop;
  t.close = video_close;
  t.create_target = video_create_target;
  t.on_cir_event = video_on_cir_event;
  t.local_net_changed = video_local_net_changed;
  t.hard_net_switched = video_hard_net_switched;
  if (send) {
    t.started = video_started_tx;
    t.set_target_bitrate = _video_iface_set_target_bitrate;
    t.set_fec_bypass = video_set_fec_bypass;
    t.set_hq_mode = _video_iface_set_hq_mode;
    t.change_dst_chan = video_change_dst_chan;
    t.tag_src_chan = video_tag_src_chan;
    t.chan_chg_result = video_chan_chg_result;
  } else {
    t.measure_rtt = video_measure_rtt;
    t.update_rtt = video_update_rtt;
  }
  return t;
}

// Streams are given the addresses of these tables, so they have to live as long as the process.
const mrl_stream_iface_t kTxIface = make_iface(true);
const mrl_stream_iface_t kRxIface = make_iface(false);
const mrl_stream_rc_iface_t kRcFecProbing = _mrl_stream_video_rc_iface(false);
const mrl_stream_rc_iface_t kRcMlv = _mrl_stream_video_rc_iface(true);

// The reference an entry from another thread took, given back on every exit.
struct stream_ref {
  mrl_stream_t* s;
  // Takes over a reference the caller already holds and does not retain one itself. Construct it
  // only after mrl_stream_retain has succeeded.
  explicit stream_ref(mrl_stream_t* held) : s(held) {}
  ~stream_ref() { mrl_stream_release(s); }
  // A copy would release the same reference a second time.
  stream_ref(const stream_ref&) = delete;
  stream_ref& operator=(const stream_ref&) = delete;
};

}  // namespace

mrl_stream_t* mrl_stream_video_create(mrl_stream_param_t* param, uint32_t clock_rate, mrl_stream_recv_frame_cb cb,
                                      osm_workqueue_t* wq) {
  if (!param) {
    OSM_LOG_ASSERT("Invalid arg, param=%p", static_cast<void*>(param));
    return nullptr;
  }
  const uint32_t dir = param->dir;
  if (dir != static_cast<uint32_t>(MRL_DIR_SEND) && dir != static_cast<uint32_t>(MRL_DIR_RECV)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create stream, invalid direction, dir=%u", dir);
    return nullptr;
  }
  if (clock_rate == 0) {
    OSM_LOG_ASSERT("Invalid arg, clock_rate=%u", clock_rate);
    return nullptr;
  }
  const bool send = dir == static_cast<uint32_t>(MRL_DIR_SEND);
  bool mlv = false;
  // The mlv rate control is considered just for conference senders; the other senders get
  // kRcFecProbing, and receivers have no rate control table.
  if (send && param->comm_type == static_cast<uint32_t>(MRL_CALL_COMM_TYPE_CONF)) {
    uint8_t on = 1;  // an unset key counts as true
    if (!param->config || !mrl_config_get_bool_config(param->config, MRL_CFG_CNF_VTX_MLV_RCTRL_ENABLE, &on)) on = 1;
    mlv = on != 0;
  }
  // From here on a failure must end in mrl_stream_release, which runs video_release over what has
  // been set up so far.
  mrl_stream_t* s = _mrl_stream_create_with_release_func(sizeof(mrl_stream_video_t), param, 0,
                                                         send ? &kTxIface : &kRxIface,
                                                         send ? (mlv ? &kRcMlv : &kRcFecProbing) : nullptr,
                                                         video_release);
  if (!s) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create base stream");
    return nullptr;
  }
  mrl_stream_video_t* v = _mrl_video(s);
  v->clock_rate = clock_rate;
  // Must be set explicitly: 0 is a valid request id, so a zeroed record would look like a running
  // change and refuse the first real one.
  v->chg.req_id = -1;
  v->rx_res_class.store(kNoClass, std::memory_order_relaxed);
  v->mon_lock = 0;
  if (!send) {
    // Snapshots for the delivery code, which uses them off the work queue. The names hold their
    // own references, returned in video_release.
    v->rx_user_data = s->user_data;
    v->rx_chan_name = s->chan_name && osm_ostr_retain(s->chan_name) ? s->chan_name.get() : nullptr;
    v->rx_tagged_chan_name = s->tagged_chan_name && osm_ostr_retain(s->tagged_chan_name) ? s->tagged_chan_name.get() : nullptr;
  }
  if (!_mrl_stream_vrecv_init(&v->vrecv, s, "mrl-stream-recv-vid", cb, wq, &kRecvTexts, fill_and_call,
                              on_recv_frame) ||
      (mlv && !_mlv_rctrl_init(s))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create base stream");
    mrl_stream_release(s);
    return nullptr;
  }
  int64_t sec = 0;
  if (cfg_int(s, send ? MRL_CFG_VTX_NO_SRC_PUT_SEC : MRL_CFG_VRX_NO_SRC_PUT_SEC, &sec)) {
    // The setting is in seconds and the field in milliseconds: 10 becomes 10000. Without the
    // setting the value of the stream base stands.
    s->no_src_timeout_ms = static_cast<uint32_t>(sec * 1000);
    OSM_LOG(OSM_LOG_INFO, kTag, "strm[%s] no-src-timeout=%umsec", s->label, s->no_src_timeout_ms);
  }
  return s;
}

// Just asks the regulator and records nothing; the frame is counted when mrl_stream_video_send
// reports it. Both must be given timestamps in ticks of the same clock.
bool mrl_stream_video_get_send_available(mrl_stream_t* stream, int64_t timestamp) {
  if (!stream) {
    OSM_LOG_ASSERT("cannot check video send availability, stream is null");
    return false;
  }
  // The capture thread may call while the last reference is being dropped elsewhere, so a
  // reference is taken before any field is read.
  if (!mrl_stream_retain(stream)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot check video send availability, stream is releasing");
    return false;
  }
  bool ok = false;
  if (!is_video(stream) || !is_send(stream)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot check video send availability. stream=[%s]", stream->label);
  } else if (_mrl_stream_state_relaxed(stream) == MRL_STREAM_STATE_STARTED) {
    if (mrl_fps_regulator_t* reg = active_regulator(stream))
      ok = mrl_fps_regulator_get_timing(reg, timestamp);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot check video send availability, fps regulator is null",
              stream->label);
  }
  mrl_stream_release(stream);
  return ok;
}

uint32_t mrl_stream_video_get_max_resolution(mrl_stream_t* stream) {
  if (!stream) {
    OSM_LOG_ASSERT("invalid stream");
    return 0;
  }
  if (!is_video(stream)) {
    OSM_LOG_ASSERT("invalid stream. kind invalid(%s)", mrl_media_type_str(static_cast<int32_t>(stream->kind)));
    return 0;
  }
  // Returns a resolution value of 1-5: class 3 gives 4. A class outside 0-4 gives 0, the same as
  // for an invalid stream.
  return static_cast<uint32_t>(class_to_res(_mrl_video(stream)->max_res_class));
}

// No reference is taken here, so the caller must hold one for the length of the call. Apart from
// the live counter, the figures date from the latest statistics report and are zero before the
// first one.
bool mrl_stream_video_get_mon_info(mrl_stream_t* stream, mrl_video_mon_info_t* out) {
  if (!stream) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(stream));
    return false;
  }
  if (!is_video(stream)) {
    OSM_LOG_ASSERT("Invalid arg, stream=%s", mrl_media_type_str(static_cast<int32_t>(stream->kind)));
    return false;
  }
  if (!out) return false;
  mrl_stream_video_t* v = _mrl_video(stream);
  lock_mon(v);
  *out = v->mon;
  unlock_mon(v);
  // The stream's own counters, read now.
  if (is_send(stream))
    out->u.tx.value = stream->put_cnt.load(std::memory_order_relaxed);
  else
    out->u.rx.value = static_cast<uint32_t>(stream->packets.load(std::memory_order_relaxed));
  return true;
}

bool mrl_stream_video_is_hw_codec_supported(void) {
  // Both directions have to be available; an encoder without a matching decoder gives false.
  return mrl_video_spec_is_hw_enc_supported(kHwCodecType) && mrl_video_spec_is_hw_dec_supported(kHwCodecType);
}

bool mrl_stream_video_send(mrl_stream_t* stream, const mrl_vidfrm_t* frame) {
  if (!stream || !frame) {
    OSM_LOG_ASSERT("cannot send video. stream=%p, vidfrm=%p", static_cast<void*>(stream),
                   static_cast<const void*>(frame));
    return false;
  }
  if (!mrl_stream_retain(stream)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot send video, stream is releasing");
    return false;
  }
  const stream_ref hold{stream};
  if (!is_video(stream) || !is_send(stream)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot send video, invalid stream[%s]", stream->label);
    return false;
  }
  const uint32_t state = _mrl_stream_state_relaxed(stream);
  if (state != MRL_STREAM_STATE_STARTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] cannot send video. stream is not active (%s)", stream->label,
            mrl_stream_state_str(state));
    return false;
  }
  // Checked ahead of the call below, where the length is narrowed to 32 bits.
  if (frame->user_data_len > kMaxUserData) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send video user data, size is invalid(%zu)", stream->label,
            static_cast<size_t>(frame->user_data_len));
    return false;
  }
  // The media engine reads a whole I420 image, and only 16 bits of each
  // side travel on.
  if (!frame->data || frame->width == 0 || frame->height == 0 || frame->width > kMaxSide ||
      frame->height > kMaxSide || frame->size < i420_size(frame->width, frame->height)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send video frame, invalid image (%ux%u, %llu bytes)", stream->label,
            frame->width, frame->height, static_cast<unsigned long long>(frame->size));
    return false;
  }
  mrl_fps_regulator_t* reg = active_regulator(stream);
  if (!reg) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send video frame, fps regulator is null", stream->label);
    return false;
  }
  // Recorded before the test for a pause, so the regulator's timing runs on while the stream is
  // paused and does not jump when it resumes.
  mrl_fps_regulator_record_tx_op(reg, frame->timestamp);
  // A paused stream reports the frame as taken, so the application need not treat it as an error,
  // but the frame is not counted in put_cnt.
  if (stream->paused.load(std::memory_order_relaxed)) return true;
  // Counts frames handed to the source, including those it goes on to refuse.
  stream->put_cnt.fetch_add(1, std::memory_order_relaxed);
  // The exact image size is passed on rather than the caller's size, so bytes after the image are
  // left out. Odd sides round the chroma up: 5x3 needs 15 + 2 x 3 x 2 = 27 bytes.
  const uint64_t need = i420_size(frame->width, frame->height);
  // The length parameter has 32 bits, but the largest permitted image does not fit: 65535x65535
  // needs 6442319873 bytes. The cap keeps the number from wrapping to a small one.
  const uint32_t len = need > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(need);
  const int32_t r = cir_source_send_video_data(
      stream->source, static_cast<const uint8_t*>(frame->data), len, static_cast<int32_t>(frame->width),
      static_cast<int32_t>(frame->height), frame->format == 0 ? kCirFmtI420 : kCirFmtOther, frame->rotation,
      frame->scaling_mode, frame->user_data, static_cast<int32_t>(frame->user_data_len),
      ticks_to_ns(frame->timestamp, _mrl_video(stream)->clock_rate));
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot send video data. cirra error=%s(%d)", stream->label,
            cir_result_name(r), static_cast<int>(r));
    return false;
  }
  return true;
}

void mrl_stream_video_set_encoding_option(mrl_stream_t* s, uint32_t keyfrm_max_intv_msec,
                                          uint32_t keyfrm_min_intv_msec) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() stream[%s] keyfrm_max_intv_msec=%u keyfrm_min_intv_msec=%u", __func__, s->label,
          keyfrm_max_intv_msec, keyfrm_min_intv_msec);
  if (!is_video(s) || !is_send(s)) return;
  // Both limits are staged before the single apply, so they take effect as a pair.
  stage_uint(s, CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MAX_INTV, keyfrm_max_intv_msec);
  stage_uint(s, CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MIN_INTV, keyfrm_min_intv_msec);
  mrl_stream_ctrl_cir_strm_apply(s->cstrm);
}

void mrl_stream_video_set_resolution_bitrate(mrl_stream_t* s, const int32_t kbps[6]) {
  if (!s || !kbps) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p kbps=%p", static_cast<void*>(s), static_cast<const void*>(kbps));
    return;
  }
  if (!is_video(s) || !is_send(s)) return;
  // The input is indexed by resolution value, the table by class, so values 1-5 fill slots 0-4.
  // Value 0 goes to the HD slot through res_to_class, and a positive entry for HD itself comes
  // later in the loop and replaces it. Entries of 0 or less are skipped and leave what is there.
  int32_t table[6] = {};
  for (int32_t i = 0; i < 6; ++i)
    if (kbps[i] > 0) table[res_to_class(i)] = kbps[i];
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() stream[%s] res_target_br_kbps=[%d, %d, %d, %d, %d]", __func__, s->label, table[0],
          table[1], table[2], table[3], table[4]);
  osm_ova_t* p = osm_ova_create(s->cstrm ? cir_stream_get_ova_pool(s->cstrm) : nullptr, 1, "stream_ctrl");
  if (!p) {
    OSM_LOG_ASSERT("cannot create ova for stream control");
    return;
  }
  osm_ova_put<int32_t>(p, static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_CLASS_BITRATES));
  // The pack holds a pointer to this local table, not the six numbers, so the pointer is good only
  // until this function returns. The key must be put in first, followed by its value.
  osm_ova_put<const int32_t*>(p, table);
  const int32_t r = cir_stream_ctrl(s->cstrm, CIR_STREAM_CTRL_SET_PARAM, p);
  osm_ova_release(p);
  // A refused table ends here, so no apply is made for it.
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream(%p) ctrl err(%d) key=%d", static_cast<void*>(s), static_cast<int>(r),
            static_cast<int>(CIR_STREAM_VIDEO_TX_KEY_CLASS_BITRATES));
    return;
  }
  mrl_stream_ctrl_cir_strm_apply(s->cstrm);
}

void mrl_stream_video_update_capa_res(mrl_stream_t* s, int32_t res) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return;
  }
  if (!is_video(s)) return;
  mrl_stream_video_t* v = _mrl_video(s);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() stream[%s] update max resolution (%s -> %s)", __func__, s->label,
          cir_video_resolution_type_to_str(static_cast<uint32_t>(v->max_res_class)), mrl_video_res_str(res));
  // A value outside 1-5 is taken as HD. On a receive stream this just changes what
  // mrl_stream_video_get_max_resolution reports; a send stream passes the new limit to the encoder
  // as well.
  v->max_res_class = res_to_class(res);
  if (!is_send(s)) return;
  stage_uint(s, CIR_STREAM_VIDEO_TX_KEY_MAX_RESOLUTION_TYPE, static_cast<uint32_t>(v->max_res_class));
  mrl_stream_ctrl_cir_strm_apply(s->cstrm);
}

void mrl_stream_video_set_notification_for_res_recv(mrl_stream_t* s, int32_t res, uint32_t timeout_ms,
                                                     mrl_stream_video_res_recv_cb cb, void* user_data) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return;
  }
  if (!is_video(s) || is_send(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "setting video resolution recv notification is only for recv stream");
    return;
  }
  mrl_stream_video_t* v = _mrl_video(s);
  // There is room for one notification. The earlier one is answered with the latest received class
  // before its fields are reused, so its owner is not left waiting.
  if (v->res_cb) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] already has res recv notification callback", s->label);
    clear_notify_res_recv(s);
  }
  // A null callback thus serves to cancel: the old notification has been answered and no new one
  // is armed.
  if (!cb) return;
  // This reference belongs to the timer and is returned by res_timer_finalizer.
  if (!mrl_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is being released, cannot set res-recv-notification", s->label);
    return;
  }
  // Widened before multiplying: 5000 ms are 5000000000 ns, already more than 32 bits hold.
  const uint64_t ns = static_cast<uint64_t>(timeout_ms) * 1000000ull;
  v->res_timer = osm_wqtimer_run(s->wq, tmr_task_res_recv, ns, ns, nullptr, res_timer_finalizer, 0, s);
  if (!v->res_timer) {
    // No timer means no finalizer, so the reference is given back here. The notification is not
    // armed, and its callback will not be called.
    mrl_stream_release(s);
    return;
  }
  v->res_cb = cb;
  v->res_ud = user_data;
  // This is what the media engine's thread looks at, so it is set once the callback is in place. A
  // frame that arrived earlier does not count; the next one of this resolution answers. With res 0
  // no frame can match, which leaves the time-out, a stop or a replacement to answer.
  v->await_res.store(res, std::memory_order_relaxed);
}
