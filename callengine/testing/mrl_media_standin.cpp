// Stand-ins for the media sets' tests (see mrl_media_standin.h). Never
// linked into a product library.
#include "callengine/testing/mrl_media_standin.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"

namespace {

// Fakes the call streams for the media sets' tests: a stream here carries no media, it only moves
// through its states and remembers what it was asked. The three create functions go through
// make_stream, and most mrl_stream_* calls start with note, which appends a short name to the
// stream's record. The mrl_standin_* functions choose how a stream answers, read the records back
// and drive its owner's callbacks. g_lock guards the call names and the process-wide lists, while
// state and pause fields are plain members outside it.
const char kOwner[] = "standin";
std::mutex g_lock;
// A plain struct copy of the parameters, so the strings it points to still belong to whoever
// called create.
mrl_stream_param_t g_last_param{};
// One-shot: the next create of any kind fails and clears it.
bool g_fail_next = false;
std::vector<MrlLoudnessCall> g_loudness;
std::vector<MrlCirStrmCtrl> g_cir_ctrls;
// Atomic so that note can test it without taking g_lock. It silences only the call names; values
// such as bitrates or the open parameters are stored either way.
std::atomic<bool> g_recording{true};

}  // namespace

// ---- recording streams ----------------------------------------------------------

struct mrl_stream {
  // First member, as osm_obj_init, osm_obj_retain and osm_obj_release are handed the stream
  // pointer itself.
  osm_obj_t obj;
  std::string src_userid, dst_userid, src_svc, dst_svc;
  // These keep a null service id apart from an empty one, so the getters can give null back for
  // the first and "" for the second.
  bool has_src_svc = false, has_dst_svc = false;
  uint32_t kind = 0, dir = 0, data_svc = 0, srcid = 0, chan_id = 0;
  uint32_t state = MRL_STREAM_STATE_CLOSE;
  uint8_t paused = 0, local_paused = 0;
  uint32_t pause_reason = 0;
  uint8_t hq = 0;
  bool open_ok = true;
  bool put_ok = true;
  std::string label;
  mrl_stream_evt_cb evt_cb = nullptr;
  mrl_stream_send_cb send_cb = nullptr;
  mrl_stream_probe_cb probe_cb = nullptr;
  void* user_data = nullptr;
  // Nothing writes these two, so their getters answer 0.
  uint32_t pt = 0, fec_srcid = 0;
  mrl_stream_rc_iface_t rc_iface{};
  MrlStreamRecord rec;
};

namespace {

// Builds a stream of any kind; a0 to a3 are the values peculiar to the kind and land in
// create_args in that order. The caller gets the first reference and gives it back with
// mrl_stream_release.
mrl_stream_t* make_stream(mrl_stream_param_t* p, const char* kind, uint32_t a0, uint32_t a1, uint32_t a2,
                          uint32_t a3) {
  std::lock_guard<std::mutex> g(g_lock);
  // Stored before the failure check, so a test can also inspect the parameters of a create that
  // was made to fail.
  g_last_param = *p;
  if (g_fail_next) {
    g_fail_next = false;
    return nullptr;
  }
  auto* s = new mrl_stream{};
  osm_obj_init(s, "strm", [](void* arg) { delete static_cast<mrl_stream*>(arg); }, s);
  // Null user ids become empty strings, so the user id getters return null only for a null stream.
  s->src_userid = p->src_userid ? p->src_userid : "";
  s->dst_userid = p->dst_userid ? p->dst_userid : "";
  s->has_src_svc = p->src_svc_id != nullptr;
  s->has_dst_svc = p->dst_svc_id != nullptr;
  if (p->src_svc_id) s->src_svc = p->src_svc_id;
  if (p->dst_svc_id) s->dst_svc = p->dst_svc_id;
  s->kind = p->kind;
  s->dir = p->dir;
  s->data_svc = p->data_svc_type;
  s->chan_id = p->chan_id;
  // Direction 1 is labelled with the destination and any other with the source: audio with dir 1
  // to "bob" gives "AU-T:bob", video with dir 0 from "amy" gives "VI-R:amy".
  s->label = std::string(kind) + (p->dir == 1 ? "-T:" : "-R:") + (p->dir == 1 ? s->dst_userid : s->src_userid);
  s->evt_cb = p->evt_cb;
  s->send_cb = p->send_cb;
  s->probe_cb = p->probe_cb;
  s->user_data = p->user_data;
  s->rec.create_args[0] = a0;
  s->rec.create_args[1] = a1;
  s->rec.create_args[2] = a2;
  s->rec.create_args[3] = a3;
  return s;
}

// Takes g_lock itself, and the mutex is not recursive, so callers must call it before they lock
// g_lock for their own fields.
void note(mrl_stream_t* s, const char* what) {
  if (!g_recording.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.calls.emplace_back(what);
}

}  // namespace

// create_args holds bandwidth, complexity, ns_type and variant in that order. Complexity is stored
// unsigned, so -1 reads back as 4294967295.
mrl_stream_t* mrl_stream_audio_create(mrl_stream_param_t* param, uint32_t max_bw, int32_t complexity,
                                      uint32_t ns_type, uint32_t variant) {
  return make_stream(param, "AU", max_bw, static_cast<uint32_t>(complexity), ns_type, variant);
}
// The frame callback and its queue are dropped, so no frame is ever delivered through them; only
// the clock rate is kept, in create_args[0].
mrl_stream_t* mrl_stream_video_create(mrl_stream_param_t* param, uint32_t clock_rate, mrl_stream_recv_frame_cb cb,
                                      osm_workqueue_t* wq) {
  (void)cb;
  (void)wq;
  return make_stream(param, "VI", clock_rate, 0, 0, 0);
}
mrl_stream_t* mrl_stream_presn_create(mrl_stream_param_t* param, uint32_t clock_rate, mrl_stream_recv_frame_cb cb,
                                      osm_workqueue_t* wq) {
  (void)cb;
  (void)wq;
  return make_stream(param, "PS", clock_rate, 0, 0, 0);
}

// Retain and release use the same owner name, so the two match in the object's bookkeeping.
// Retaining null answers false, releasing null does nothing.
bool mrl_stream_retain(mrl_stream_t* s) { return s && osm_obj_retain(s, kOwner, __FILE__, __LINE__); }
void mrl_stream_release(mrl_stream_t* s) {
  if (s) osm_obj_release(s, kOwner, __FILE__, __LINE__);
}

// The attempt is recorded even when open_ok is false, but then nothing else changes and the stream
// keeps its state. The current state is not checked, so a second open replaces the stored
// parameters.
bool mrl_stream_open(mrl_stream_t* s, const mrl_stream_open_param_t* param, bool start_now) {
  note(s, "open");
  if (!s->open_ok) return false;
  s->rec.open = *param;
  s->rec.open_start = start_now;
  s->srcid = param->srcid;
  s->state = MRL_STREAM_STATE_OPEN;
  // The state has to be OPEN by now, because start refuses a closed stream. The record then shows
  // "open" followed by "start".
  if (start_now) mrl_stream_start(s);
  return true;
}

// Refused while closed. A start from OPEN or STOPPED clears the pause flags, but one on a stream
// that is already STARTED leaves them: start, pause, start ends with paused still 1.
bool mrl_stream_start(mrl_stream_t* s) {
  note(s, "start");
  if (s->state == MRL_STREAM_STATE_CLOSE) return false;
  if (s->state == MRL_STREAM_STATE_OPEN || s->state == MRL_STREAM_STATE_STOPPED) {
    s->paused = 0;
    s->local_paused = 0;  // a start clears a pause, whoever asked for it
  }
  s->state = MRL_STREAM_STATE_STARTED;
  return true;
}

// Works from any state but CLOSE. The pause flags survive the stop and are cleared by the next
// start.
bool mrl_stream_stop(mrl_stream_t* s, uint32_t rel_code, bool local) {
  note(s, local ? "stop-local" : "stop-remote");
  (void)rel_code;
  if (s->state == MRL_STREAM_STATE_CLOSE) return false;
  s->state = MRL_STREAM_STATE_STOPPED;
  return true;
}

// Pausing leaves the state alone, so a paused stream still answers STARTED. The latest pause
// decides local_paused: a local pause followed by a remote one leaves paused 1 and local_paused 0.
bool mrl_stream_pause(mrl_stream_t* s, uint32_t reason, bool local) {
  note(s, local ? "pause-local" : "pause-remote");
  if (s->state == MRL_STREAM_STATE_CLOSE) return false;
  s->paused = 1;
  s->local_paused = local ? 1 : 0;
  s->pause_reason = reason;
  return true;
}

// Clears the pause whichever side asked for it. The reason overwrites the pause's own, so
// mrl_stream_get_pause_reason answers that of the last pause or resume.
bool mrl_stream_resume(mrl_stream_t* s, uint32_t reason) {
  note(s, "resume");
  if (s->state == MRL_STREAM_STATE_CLOSE) return false;
  s->paused = 0;
  s->local_paused = 0;
  s->pause_reason = reason;
  return true;
}

// Only release code 100 can be told apart in the record. Closing succeeds from any state, keeps
// the pause flags and the srcid, and frees nothing; the references still have to be released.
bool mrl_stream_close(mrl_stream_t* s, uint32_t rel_code) {
  note(s, rel_code == 100 ? "close-100" : "close");
  s->state = MRL_STREAM_STATE_CLOSE;
  return true;
}

void mrl_stream_update_by_local_net_changed(mrl_stream_t* s) { note(s, "local-net"); }
void mrl_stream_switch_hard_net(mrl_stream_t* s, bool on) { note(s, on ? "hardnet-on" : "hardnet-off"); }
void mrl_stream_measure_rtt(mrl_stream_t* s, bool enable) { note(s, enable ? "rtt-on" : "rtt-off"); }
void mrl_stream_update_rtt(mrl_stream_t* s, uint32_t rtt_ms) {
  (void)rtt_ms;
  note(s, "rtt");
}
void mrl_stream_set_mxtp_trans(mrl_stream_t* s, mrl_mxtp_trans_t* trans) {
  (void)trans;
  note(s, "mxtp");
}
// The packet is neither read nor changed. A put that is set to fail is recorded too, so a test can
// count attempts.
bool mrl_stream_put_rtp(mrl_stream_t* s, const cir_rtp_pkt_info_t* info, uint8_t* pkt, uint32_t len) {
  (void)info;
  (void)pkt;
  (void)len;
  note(s, "put-rtp");
  return s->put_ok;
}
bool mrl_stream_put_scp(mrl_stream_t* s, const cir_rtp_pkt_info_t* info, const uint8_t* data, uint32_t len) {
  (void)info;
  (void)data;
  (void)len;
  note(s, "put-scp");
  return true;
}
bool mrl_stream_mxtp_put_data(mrl_stream_t* s, uint32_t stream_id, void* data) {
  (void)stream_id;
  (void)data;
  note(s, "mxtp-data");
  return true;
}
void mrl_stream_notify_remote_restart(mrl_stream_t* s) { note(s, "remote-restart"); }
// Recording streams have no media-engine stream: controls asked of it are
// kept in one process-wide list.
cir_stream_t* mrl_stream_get_cir_stream(mrl_stream_t* s) {
  (void)s;
  // Callers therefore hand a null stream to the two control functions below, which ignore it.
  return nullptr;
}
// Controls of all streams share one list in call order, so an entry does not tell which stream it
// was meant for.
bool mrl_stream_ctrl_cir_strm_sint_with_key(cir_stream_t* c, uint32_t ctrl, int32_t key, int32_t value) {
  (void)c;
  std::lock_guard<std::mutex> g(g_lock);
  g_cir_ctrls.push_back({ctrl, key, value});
  return true;
}
bool mrl_stream_ctrl_cir_strm_apply(cir_stream_t* c) {
  (void)c;
  std::lock_guard<std::mutex> g(g_lock);
  // Marks where an apply fell among the controls; the entries before it, back to the previous
  // marker, are those it covers.
  g_cir_ctrls.push_back({0, 0, 0});
  return true;
}
// Points into the stream itself, so it is valid only while the stream is referenced.
mrl_stream_rc_iface_t* mrl_stream_get_rc_iface(mrl_stream_t* s) { return s ? &s->rc_iface : nullptr; }
uint32_t mrl_stream_get_pt(mrl_stream_t* s) { return s ? s->pt : 0; }
uint32_t mrl_stream_get_fec_srcid(mrl_stream_t* s) { return s ? s->fec_srcid : 0; }
uint32_t mrl_stream_get_fec_pt(mrl_stream_t* s) {
  (void)s;
  return 0;
}
// Affects later calls only; names already recorded stay.
void mrl_standin_stream_set_recording(bool on) { g_recording.store(on, std::memory_order_relaxed); }
std::vector<MrlCirStrmCtrl> mrl_standin_cir_ctrls(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_cir_ctrls;
}
void mrl_standin_cir_ctrls_clear(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_cir_ctrls.clear();
}
bool mrl_stream_mxtp_put_sess_event(mrl_stream_t* s, uint32_t stream_id, osm_ova_t* evt) {
  (void)stream_id;
  (void)evt;
  note(s, "mxtp-evt");
  return true;
}
void mrl_stream_set_crypto_key(mrl_stream_t* s, uint32_t crypto_type, const uint8_t* key, uint32_t len) {
  note(s, "crypto");
  // Locked only after note has let go of g_lock. The key bytes are copied, so the caller may reuse
  // its buffer, and a new key replaces the old one whole.
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.crypto_suite = crypto_type;
  s->rec.crypto_key.assign(key, key + len);
}
int64_t mrl_stream_add_recv_chan_info(mrl_stream_t* s, void* info) {
  (void)info;
  note(s, "add-chan");
  return 0;
}
void mrl_stream_remove_recv_chan_info(mrl_stream_t* s, void* info) {
  (void)info;
  note(s, "remove-chan");
}
void mrl_stream_video_set_encoding_option(mrl_stream_t* s, uint32_t max_ms, uint32_t min_ms) {
  (void)max_ms;
  (void)min_ms;
  // The call is recorded as "keyframe", which is the name tests must look for.
  note(s, "keyframe");
}
void mrl_stream_video_set_resolution_bitrate(mrl_stream_t* s, const int32_t kbps[6]) {
  (void)kbps;
  note(s, "res-bitrate");
}
// Both streams get the entry, so a test can check the pairing from either side.
void mrl_stream_audio_pair(mrl_stream_t* tx, mrl_stream_t* rx) {
  note(tx, "pair");
  note(rx, "pair");
}
bool mrl_stream_audio_vqe_notify_hw_loudness(mrl_stream_t* tx, mrl_stream_t* rx, uint32_t flags, uint32_t loudness,
                                             bool reset) {
  std::lock_guard<std::mutex> g(g_lock);
  // Kept in the process-wide list and not in either stream's calls, whatever the recording switch
  // says. The stream pointers are not retained, so they serve for comparison only.
  g_loudness.push_back({tx, rx, flags, loudness, reset});
  return true;
}

void mrl_stream_set_bitrate(mrl_stream_t* s, uint32_t target, uint32_t min, uint32_t max) {
  note(s, "bitrate");
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.bitrate[0] = target;
  s->rec.bitrate[1] = min;
  s->rec.bitrate[2] = max;
}
void mrl_stream_set_non_hq_tx_bitrate(mrl_stream_t* s, uint32_t min, uint32_t max) {
  note(s, "non-hq-bitrate");
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.non_hq_bitrate[0] = min;
  s->rec.non_hq_bitrate[1] = max;
}
void mrl_stream_set_fec_bypass(mrl_stream_t* s, bool on) {
  note(s, "fec-bypass");
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.fec_bypass = on;
}
void mrl_stream_audio_set_dtx(mrl_stream_t* s, bool on) {
  note(s, on ? "dtx-on" : "dtx-off");
  std::lock_guard<std::mutex> g(g_lock);
  // Sticky: off followed by on leaves dtx_off true, and only the order of "dtx-off" and "dtx-on"
  // in calls shows the final setting.
  if (!on) s->rec.dtx_off = true;
}
void mrl_stream_audio_set_ptime(mrl_stream_t* s, uint32_t ptime_ms) {
  note(s, "ptime");
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.ptime = ptime_ms;
}
void mrl_stream_audio_update_retx_rx_attr(mrl_stream_t* s, const mrl_audio_peri_retx_attr_t* attr) {
  note(s, "peri-retx");
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.peri = *attr;
}
void mrl_stream_audio_update_retx_tx_attr(mrl_stream_t* s, const mrl_audio_reqd_retx_attr_t* attr) {
  note(s, "reqd-retx");
  std::lock_guard<std::mutex> g(g_lock);
  s->rec.reqd = *attr;
}
void mrl_stream_update_stat(mrl_stream_t* s) { note(s, "update-stat"); }
uint8_t mrl_stream_get_hq_mode(mrl_stream_t* s) { return s ? s->hq : 0; }
void mrl_standin_stream_set_hq_mode(mrl_stream_t* s, uint8_t hq) { s->hq = hq; }

uint32_t mrl_stream_get_kind(mrl_stream_t* s) { return s ? s->kind : 0; }
uint32_t mrl_stream_get_dir(mrl_stream_t* s) { return s ? s->dir : 0; }
uint32_t mrl_stream_get_data_svc_type(mrl_stream_t* s) { return s ? s->data_svc : 0; }
uint32_t mrl_stream_get_state(mrl_stream_t* s) { return s ? s->state : 0; }
uint8_t mrl_stream_get_paused(mrl_stream_t* s) { return s ? s->paused : 0; }
uint8_t mrl_stream_get_local_paused(mrl_stream_t* s) { return s ? s->local_paused : 0; }
uint32_t mrl_stream_get_pause_reason(mrl_stream_t* s) { return s ? s->pause_reason : 0; }
// The string belongs to the stream and goes away with it.
const char* mrl_stream_get_src_userid(mrl_stream_t* s) { return s ? s->src_userid.c_str() : nullptr; }
const char* mrl_stream_get_src_svc_id(mrl_stream_t* s) {
  return s && s->has_src_svc ? s->src_svc.c_str() : nullptr;
}
const char* mrl_stream_get_dst_userid(mrl_stream_t* s) { return s ? s->dst_userid.c_str() : nullptr; }
const char* mrl_stream_get_dst_svc_id(mrl_stream_t* s) {
  return s && s->has_dst_svc ? s->dst_svc.c_str() : nullptr;
}
// 0 until an open or mrl_standin_stream_set_srcid sets it.
uint32_t mrl_stream_get_srcid(mrl_stream_t* s) { return s ? s->srcid : 0; }
uint32_t mrl_stream_get_chan_id(mrl_stream_t* s) { return s ? s->chan_id : 0; }
// Unlike the user id getters, this answers an empty string for a null stream, so the result can be
// printed directly.
const char* mrl_stream_get_label(mrl_stream_t* s) { return s ? s->label.c_str() : ""; }
// The conference's settings on streams, taken and not recorded.
void mrl_stream_register_userid_query_cb(mrl_stream_t*, mrl_stream_query_cb, void*) {}
void mrl_stream_register_srcid_query_cb(mrl_stream_t*, mrl_stream_query_cb, void*) {}
void mrl_stream_register_chann_name_query_cb(mrl_stream_t*, mrl_stream_query_cb, void*) {}
void mrl_stream_register_chan_id_query_cb(mrl_stream_t*, mrl_stream_chan_id_query_cb, void*) {}
void mrl_stream_notify_chann_chg_result(mrl_stream_t*, uint32_t, int32_t) {}
void mrl_stream_audio_enable_vsd(mrl_stream_t*, bool) {}
void mrl_stream_video_update_capa_res(mrl_stream_t*, int32_t) {}

const char* mrl_stream_state_str(uint32_t state) {
  // Indexed by the numeric state, so the order must follow the state values, and the bound below
  // must follow the table's length.
  static const char* const kNames[] = {"CLOSE", "STOPPING", "STOPPED", "OPEN", "STARTING", "STARTED"};
  return state < 6 ? kNames[state] : "undefined-strm-state";
}
const char* mrl_stream_ctrl_str(uint32_t ctrl) {
  static const char* const kNames[] = {"START", "STOP", "PAUSE", "RESUME"};
  return ctrl < 4 ? kNames[ctrl] : "undefined-strm-ctrl";
}
const char* mrl_stream_evt_str(uint32_t evt) {
  static const char* const kNames[] = {"STATE_UPDATE", "NO_SRC_TIMEOUT", "AUDIO_MAX_BAND_CHANGED",
                                       "REQ_SEND_MCMMD_MSG", "REQ_SEND_SCP", "PERIODIC_STAT_REPORT",
                                       "AUDIO_LOUDNESS_CHANGED", "AUDIO_LOUDNESS_STAT", "AUDIO_VQE_STAT",
                                       "AUDIO_MUTE", "PAUSE_STATE_CHANGED", "REQ_RX_BITRATE_UPDATE",
                                       "VIDEO_RECV_DROP", nullptr, "AUDIO_NO_SEND_DURATION",
                                       "AUDIO_NO_PULL_DURATION", "AUDIO_SEND_DUR_STAT"};
  // Index 13 has no name: the null entry keeps the later names at their positions and is answered
  // like an out-of-range value.
  return evt < 17 && kNames[evt] ? kNames[evt] : "undefined-strm-evt";
}

// Returns the global itself, so the next create changes what the caller sees. Copy it to compare
// two creates.
const mrl_stream_param_t& mrl_standin_stream_last_param(void) { return g_last_param; }
void mrl_standin_stream_fail_next_create(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_fail_next = true;
}
// This setter and those below change the stream directly and leave no entry in its calls.
void mrl_standin_stream_set_open_ok(mrl_stream_t* s, bool ok) { s->open_ok = ok; }
void mrl_standin_stream_set_srcid(mrl_stream_t* s, uint32_t srcid) { s->srcid = srcid; }
void mrl_standin_stream_set_state(mrl_stream_t* s, uint32_t state) { s->state = state; }
void mrl_standin_stream_set_put_ok(mrl_stream_t* s, bool ok) { s->put_ok = ok; }
void mrl_standin_stream_set_paused(mrl_stream_t* s, bool paused, bool local) {
  s->paused = paused ? 1 : 0;
  // A stream that is not paused cannot be locally paused, so paused false with local true clears
  // both flags.
  s->local_paused = paused && local ? 1 : 0;
}
// Returns a copy taken under the lock; later calls on the stream do not show in it.
MrlStreamRecord mrl_standin_stream_record(mrl_stream_t* s) {
  std::lock_guard<std::mutex> g(g_lock);
  return s->rec;
}
// Runs the owner's callback on the calling thread without g_lock held, so the callback may call
// stream functions that lock it. With no callback the event is left untouched.
void mrl_standin_stream_fire(mrl_stream_t* s, mrl_stream_evt_t* evt) {
  if (!s->evt_cb) return;
  evt->stream = s;
  // A state update carries the state the test put into the event, while other events get the
  // stream's current one. Firing an update does not change the stream; use
  // mrl_standin_stream_set_state for that.
  if (evt->evt != MRL_STREAM_EVT_STATE_UPDATE) evt->state = s->state;
  evt->user_data = s->user_data;
  s->evt_cb(evt);
}
// Needs a stream that was created with a send callback; the callback's own result is returned.
int32_t mrl_standin_stream_send(mrl_stream_t* s, cir_frame_t* frame) {
  return s->send_cb(s, frame, s->user_data, nullptr);
}
void mrl_standin_stream_probe(mrl_stream_t* s, cir_frame_t* frame) { s->probe_cb(s, frame, s->user_data, nullptr); }
// A copy, in the order the notifications arrived.
std::vector<MrlLoudnessCall> mrl_standin_loudness_calls(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_loudness;
}
void mrl_standin_loudness_clear(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_loudness.clear();
}

