// The audio stream's controls: the queue of audio controls that wait for a
// STARTED stream, DTX, packet time, voice-activity side information, high
// priority, the two retransmission schemes (periodic retransmission of the
// send stream steered by the loss ratio, requested retransmission of the
// receive stream steered by the RTT), the send stream's rate-control
// interface and the RTT and bitrate slots of the stream interface.
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_workqueue.h"

struct mrl_audio_ctrl {
  osm_obj_t obj;  // label = the control's name
  // Retained while the control travels to the work queue; a pended control
  // lives inside the stream and holds no reference to it, so that a stream
  // with pended controls can still reach its last release.
  mrl_stream_t* stream;
  bool holds_stream;
  osm_ova_t* pack;  // retained, or null
  mrl_audio_ctrl_op op;
  uint32_t run_state;
  mrl_stream_completion_cb cb;
  void* user_data;
};

struct mrl_audio_ctrl_state {
  // Touched on the stream's work queue only (and at the last release).
  std::vector<mrl_audio_ctrl_t*> pended;
  // The retransmission attributes, written by the call's work queue and read
  // where the rate control and the stream base call in.
  osm::Mutex lock;
  mrl_audio_peri_retx_attr_t peri OSM_GUARDED_BY(lock){};
  mrl_audio_reqd_retx_attr_t reqd OSM_GUARDED_BY(lock){};
  // Read across threads: relaxed atomics.
  std::atomic<uint8_t> peri_on{0};
  std::atomic<uint32_t> peri_cnt{0};
};

namespace {

const char kTag[] = "mSTREAM_A";
const char kOwner[] = "audio-ctrl";

// Media-engine controls of the audio streams.
constexpr int32_t kKeyTxBitrate = 0x10C25;
constexpr int32_t kKeyTxDtx = 0x10C26;
constexpr int32_t kKeyTxFecLossRatio = 0x10C2B;
constexpr int32_t kKeyTxFecLossOn = 0x10C2C;
constexpr int32_t kKeyTxFecLossOff = 0x10C2D;
constexpr int32_t kKeyTxFecState = 0x10C2E;
constexpr int32_t kKeyTxFecBypass = 0x10C2F;
constexpr uint32_t kCtrlTxPtime = 0x1000F;
constexpr uint32_t kCtrlTxPeriRetxOn = 0x10010;
constexpr uint32_t kCtrlTxPeriRetxOff = 0x10011;
constexpr uint32_t kCtrlRxReqdRetxOn = 0x1000F;
constexpr uint32_t kCtrlRxReqdRetxOff = 0x10010;

bool is_audio(mrl_stream_t* s) { return s->kind == static_cast<uint32_t>(MRL_MEDIA_AUDIO); }
bool is_send(mrl_stream_t* s) { return s->dir == static_cast<uint32_t>(MRL_DIR_SEND); }
bool is_audio_send(mrl_stream_t* s) { return is_audio(s) && is_send(s); }
bool is_audio_recv(mrl_stream_t* s) { return is_audio(s) && s->dir == static_cast<uint32_t>(MRL_DIR_RECV); }

mrl_audio_ctrl_state* state_of(mrl_stream_t* s) { return _mrl_audio(s)->ctrl; }

osm_mempool_t* pack_pool(mrl_stream_t* s) { return s->cstrm ? cir_stream_get_ova_pool(s->cstrm) : nullptr; }

// Null stream, then a closed stream: the assertions of the caller-thread
// controls.
bool check_open_stream(mrl_stream_t* s) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return false;
  }
  // Caller threads: the work queue changes the state meanwhile.
  if (_mrl_stream_state_relaxed(s) == MRL_STREAM_STATE_CLOSE) {
    OSM_LOG_ASSERT("Stream is closed, stream=%s", s->label);
    return false;
  }
  return true;
}

void ctrl_destroy(void* arg) {
  auto* c = static_cast<mrl_audio_ctrl_t*>(arg);
  osm_ova_release(c->pack);
  if (c->holds_stream) mrl_stream_release(c->stream);
  osm_mem_release(c);
}

void ctrl_release(mrl_audio_ctrl_t* c) { osm_obj_release(c, kOwner, "--", __LINE__); }

// Runs the operation with a rewound pack and hands its result on.
void run_ctrl(mrl_stream_t* s, mrl_audio_ctrl_t* c) {
  if (c->pack) c->pack->rpos = c->pack->start;
  const int32_t r = c->op ? c->op(s, c->pack) : 1;
  mrl_stream_fire_completion(r, c->cb, c->user_data);
}

void task_proc_audio_ctrl(void* arg) {
  auto* c = static_cast<mrl_audio_ctrl_t*>(arg);
  mrl_stream_t* s = c->stream;
  if (s->state < c->run_state) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "stream[%s] is in invalid state(%s, should be %s). cannot process audio ctrl(%s). pending..", s->label,
            mrl_stream_state_str(s->state), mrl_stream_state_str(c->run_state), c->obj.label);
    // The pended array is the stream's own: the control gives its stream
    // reference back, and the task's reference moves into the array.
    state_of(s)->pended.push_back(c);
    c->holds_stream = false;
    mrl_stream_release(s);
    return;
  }
  run_ctrl(s, c);
  ctrl_release(c);
}

void fec_losskr_set(mrl_stream_t* s, int32_t key, double v) {
  mrl_stream_ctrl_cir_strm_real_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, key, v);
}

bool peri_retx_off(mrl_stream_t* s) {
  const int32_t r = cir_stream_ctrl(s->cstrm, kCtrlTxPeriRetxOff, nullptr);
  if (r < 0)
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] failed to disable pefiodic retx err:%s(%d)", s->label, cir_result_name(r),
            static_cast<int>(r));
  return r >= 0;
}

bool peri_retx_on(mrl_stream_t* s, uint32_t intv_ms, uint32_t cnt) {
  osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "ctrl_periodic_retx");
  if (!p) return false;
  osm_ova_put<uint32_t>(p, intv_ms);
  osm_ova_put<uint32_t>(p, cnt);
  const int32_t r = cir_stream_ctrl(s->cstrm, kCtrlTxPeriRetxOn, p);
  osm_ova_release(p);
  if (r < 0)
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] failed to enable pefiodic retx err:%s(%d)", s->label, cir_result_name(r),
            static_cast<int>(r));
  return r >= 0;
}

// The periodic retransmission count for a loss ratio, with a 10 % margin
// around the thresholds so that the count does not flap.
void update_periodic_retrans_with_loss_ratio(mrl_stream_t* s, double loss) {
  mrl_audio_ctrl_state* st = state_of(s);
  osm::MutexLock g(st->lock);
  const uint32_t n = st->peri.thre_cnt;
  if (n == 0) {
    OSM_LOG_ASSERT("Invalid periodic retransmission attr, peri_loss_thre_cnt=%d", static_cast<int>(n));
    return;
  }
  if (!st->peri_on.load(std::memory_order_relaxed)) {
    OSM_LOG_ASSERT("Disabled periodic retransmission");
    return;
  }
  const double pct = loss * 100.0;
  uint32_t next = 0;
  for (uint32_t i = n; i >= 1; --i) {
    const uint32_t thre = st->peri.loss_thre[i - 1];
    if (thre != 0 && pct > static_cast<double>(thre)) {
      next = i;
      break;
    }
  }
  const uint32_t cur = st->peri_cnt.load(std::memory_order_relaxed);
  if (next == cur) return;
  if (next > cur) {
    if (!(pct >= 1.1 * static_cast<double>(st->peri.loss_thre[next - 1]))) return;
  } else {
    // A count set under a longer threshold list reads the last threshold.
    const uint32_t at = cur > n ? n : cur;
    if (!(pct <= 0.9 * static_cast<double>(st->peri.loss_thre[at - 1]))) return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] changed periodic retransmission count [loss:%0.2f] %u -> %u", s->label, pct,
          cur, next);
  if (cur == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] disable 2d-fec configuration", s->label);
    fec_losskr_set(s, kKeyTxFecLossOn, 1.0);
    fec_losskr_set(s, kKeyTxFecLossOff, 1.0);
  } else if (next == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] enable 2d-fec configuration", s->label);
    _load_atx_fec_losskr(s);
  }
  st->peri_cnt.store(next, std::memory_order_relaxed);
  if (next == 0)
    peri_retx_off(s);
  else
    peri_retx_on(s, st->peri.intv_ms, next);
}

void update_requested_retrans_with_rtt(mrl_stream_t* s, uint32_t rtt_ms) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  mrl_audio_ctrl_state* st = state_of(s);
  if (!a->reqd_retx_active.load(std::memory_order_relaxed)) {
    OSM_LOG_ASSERT("Disabled requested retransmission");
    return;
  }
  uint32_t thre = 0;
  {
    osm::MutexLock g(st->lock);
    thre = st->reqd.rtt_thre_ms;
  }
  const bool paused = rtt_ms > thre;
  const bool was = a->reqd_retx_paused.load(std::memory_order_relaxed) != 0;
  if (paused == was) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] changed requested retransmission count [rtt:%u] %s -> %s", s->label, rtt_ms,
          was ? "paused" : "activated", paused ? "paused" : "activated");
  a->reqd_retx_paused.store(paused ? 1 : 0, std::memory_order_relaxed);
  _set_requested_retx_req(s, !paused);
}

// ---- rate-control interface of the send stream ----------------------------------

uint32_t rc_caps(mrl_stream_t*) { return 0; }

void rc_set_loss(mrl_stream_t* s, double loss) {
  if (!s) return;
  if (state_of(s)->peri_on.load(std::memory_order_relaxed))
    update_periodic_retrans_with_loss_ratio(s, loss);
  else
    mrl_stream_ctrl_cir_strm_real_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyTxFecLossRatio, loss);
}

void rc_begin_probe(mrl_stream_t*, uint32_t) {}
void rc_end_probe(mrl_stream_t*) {}

// The FEC state of the media engine's send stream: active flag and ratio.
void query_fec_state(mrl_stream_t* s, bool* active, float* ratio) {
  int32_t on = 0;
  float r = 0.0f;
  osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "fec_stat");
  if (!p) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot allocate ova for get protecting state");
    return;
  }
  osm_ova_put<int32_t>(p, kKeyTxFecState);
  osm_ova_put<int32_t*>(p, &on);
  osm_ova_put<float*>(p, &r);
  const int32_t res = cir_stream_ctrl(s->cstrm, CIR_STREAM_CTRL_GET_PARAM, p);
  osm_ova_release(p);
  if (res < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot get fec state. err=%s", s->label, cir_result_name(res));
    return;
  }
  *active = on != 0;
  *ratio = r;
}

uint32_t rc_update_target_bitrate(mrl_stream_t* s, uint32_t, uint32_t, mrl_stream_rc_target_update_t* out) {
  if (!s) return 0;
  const float media_f = static_cast<float>(s->target_kbps) * 1000.0f * 0.75f;
  const uint32_t media = static_cast<uint32_t>(media_f);
  bool active = false;
  float ratio = 0.0f;
  mrl_audio_ctrl_state* st = state_of(s);
  if (st->peri_on.load(std::memory_order_relaxed)) {
    const uint32_t cnt = st->peri_cnt.load(std::memory_order_relaxed);
    active = cnt > 0;
    ratio = static_cast<float>(cnt);
  } else {
    query_fec_state(s, &active, &ratio);
  }
  const uint32_t red = static_cast<uint32_t>(static_cast<float>(media) * ratio);
  if (out) {
    out->media_bps = media;
    out->max_bps = media;
    out->has_red = active;
    out->red_bps = red;
  }
  return red;
}

mrl_stream_rc_iface_t make_rc_iface() {
  mrl_stream_rc_iface_t t{};
  t.fn[MRL_STREAM_RC_CAPS] = reinterpret_cast<void*>(static_cast<mrl_stream_rc_caps_fn>(rc_caps));
  t.fn[MRL_STREAM_RC_SET_LOSS] = reinterpret_cast<void*>(static_cast<mrl_stream_rc_set_loss_fn>(rc_set_loss));
  t.fn[MRL_STREAM_RC_BEGIN_PROBE] =
      reinterpret_cast<void*>(static_cast<mrl_stream_rc_begin_probe_fn>(rc_begin_probe));
  t.fn[MRL_STREAM_RC_END_PROBE] = reinterpret_cast<void*>(static_cast<mrl_stream_rc_end_probe_fn>(rc_end_probe));
  t.fn[MRL_STREAM_RC_UPDATE] = reinterpret_cast<void*>(static_cast<mrl_stream_rc_update_fn>(rc_update_target_bitrate));
  return t;
}

int32_t op_set_high_priority(mrl_stream_t* s, osm_ova_t* pack) {
  const uint8_t on = osm_ova_next_as<uint8_t>(pack);
  OSM_TRACF_BEGIN_FMT(" send_stream[%s] high_priority:%d", s->label, on);
  const int32_t r = s->cstrm && cir_stream_audio_tx_set_high_prio_audio(s->cstrm, on != 0) ? 0 : 1;
  OSM_TRACF_END_FMT("(%s)", r == 0 ? "success" : "failed");
  return r;
}

}  // namespace

const mrl_stream_rc_iface_t kMrlAudioRcIface = make_rc_iface();

// ---- the audio-control queue ---------------------------------------------------------

bool _audio_ctrl_create_state(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  if (!a->ctrl) a->ctrl = new (std::nothrow) mrl_audio_ctrl_state();
  return a->ctrl != nullptr;
}

void _audio_ctrl_release(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  mrl_audio_ctrl_state* st = a->ctrl;
  if (!st) return;
  for (mrl_audio_ctrl_t* c : st->pended) {
    mrl_stream_fire_completion(1, c->cb, c->user_data);
    ctrl_release(c);
  }
  st->pended.clear();
  delete st;
  a->ctrl = nullptr;
}

mrl_audio_ctrl_t* _create_audio_ctrl(const char* name, mrl_stream_t* s, osm_ova_t* pack, mrl_audio_ctrl_op op,
                                     uint32_t run_state, mrl_stream_completion_cb cb, void* user_data) {
  if (!mrl_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "audio control create failed. cannot retain stream");
    return nullptr;
  }
  if (pack && !osm_ova_retain(pack)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "audio control create failed. cannot retain audio control param");
    mrl_stream_release(s);
    return nullptr;
  }
  auto* c = static_cast<mrl_audio_ctrl_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_audio_ctrl_t)));
  if (!c) {
    osm_ova_release(pack);
    mrl_stream_release(s);
    return nullptr;
  }
  osm_obj_init(c, name && name[0] ? name : "unknown-audio-ctrl", ctrl_destroy, c);
  c->stream = s;
  c->holds_stream = true;
  c->pack = pack;
  c->op = op;
  c->run_state = run_state;
  c->cb = cb;
  c->user_data = user_data;
  return c;
}

bool _post_audio_ctrl(mrl_stream_t* s, mrl_audio_ctrl_t* c) {
  if (!s || !c) return false;
  if (!s->wq) {
    ctrl_release(c);
    return false;
  }
  osm_workqueue_async(s->wq, task_proc_audio_ctrl, c);
  return true;
}

void _process_pended_audio_ctrls(mrl_stream_t* s) {
  mrl_audio_ctrl_state* st = state_of(s);
  if (!st || st->pended.empty()) return;
  std::vector<mrl_audio_ctrl_t*> due;
  std::vector<mrl_audio_ctrl_t*> keep;
  for (mrl_audio_ctrl_t* c : st->pended) (c->run_state <= s->state ? due : keep).push_back(c);
  st->pended.swap(keep);
  for (mrl_audio_ctrl_t* c : due) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] running pended audio control (%s)  state=%s run_state=%s", s->label,
            c->obj.label, mrl_stream_state_str(s->state), mrl_stream_state_str(c->run_state));
    run_ctrl(s, c);
    ctrl_release(c);
  }
}

void _audio_ctrl_on_start(mrl_stream_t* s) {
  mrl_audio_ctrl_state* st = state_of(s);
  _process_pended_audio_ctrls(s);
  if (is_send(s) && st) {
    st->peri_on.store(0, std::memory_order_relaxed);
    st->peri_cnt.store(0, std::memory_order_relaxed);
  }
}

// ---- send-stream settings --------------------------------------------------------------

void _load_atx_fec_losskr(mrl_stream_t* s) {
  const bool conf = s->comm_type == static_cast<uint32_t>(MRL_CALL_COMM_TYPE_CONF);
  int64_t v = 0;
  if (mrl_config_get_int_config(s->config, conf ? MRL_CFG_CNF_ATX_FEC_LOSSKR_TOON : MRL_CFG_CALL_ATX_FEC_LOSSKR_TOON,
                                &v))
    fec_losskr_set(s, kKeyTxFecLossOn, static_cast<double>(v) / 1000.0);
  if (mrl_config_get_int_config(s->config,
                                conf ? MRL_CFG_CNF_ATX_FEC_LOSSKR_TOOFF : MRL_CFG_CALL_ATX_FEC_LOSSKR_TOOFF, &v))
    fec_losskr_set(s, kKeyTxFecLossOff, static_cast<double>(v) / 1000.0);
}

void _set_dtx_internal(mrl_stream_t* s, bool on) {
  if (!is_audio_send(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not capable of setting DTX", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] modify DTX(%s)", s->label, on ? "on" : "off");
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyTxDtx, on ? 1 : 0);
}

void mrl_stream_audio_set_dtx(mrl_stream_t* s, bool on) {
  if (!check_open_stream(s)) return;
  _set_dtx_internal(s, on);
}

void mrl_stream_audio_set_ptime(mrl_stream_t* s, uint32_t ptime_ms) {
  if (!check_open_stream(s)) return;
  if (!is_audio_send(s) || !s->cstrm || ptime_ms == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not capable of setting ptime(%d), cstrm=%p", s->label,
            static_cast<int>(ptime_ms), static_cast<void*>(s->cstrm));
    return;
  }
  osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "stream_ctrl");
  if (!p) return;
  osm_ova_put<uint32_t>(p, ptime_ms);
  const int32_t r = cir_stream_ctrl(s->cstrm, kCtrlTxPtime, p);
  osm_ova_release(p);
  if (r < 0)
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream(%p) modify ptime err(%d)  set_val=%d", static_cast<void*>(s),
            static_cast<int>(r), static_cast<int>(ptime_ms));
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] modify ptime (%u)", s->label, ptime_ms);
}

void mrl_stream_audio_enable_vsd(mrl_stream_t* s, bool on) {
  if (!check_open_stream(s)) return;
  if (!is_audio(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not capable of enable vsd", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] modify vsd (%s)", s->label, on ? "enable" : "disable");
  mrl_stream_ctrl_cir_strm_sint_va(s->cstrm, CIR_STREAM_CTRL_HDREXT_ELEM, 2, 1, on ? 1 : 0);
}

bool mrl_stream_audio_set_high_priority(mrl_stream_t* s, bool on, mrl_stream_completion_cb cb, void* user_data) {
  if (!s) {
    OSM_LOG_ASSERT("invalid arg, send_stream=%p", static_cast<void*>(s));
    return false;
  }
  if (!is_audio_send(s)) {
    OSM_LOG_ASSERT("invalid arg, send_stream=%s", s->label);
    return false;
  }
  OSM_TRACF_BEGIN_FMT(" send_stream[%s] high_priority:%d", s->label, on ? 1 : 0);
  bool ok = false;
  if (osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "set-high-priority")) {
    osm_ova_put<uint8_t>(p, on ? 1 : 0);
    mrl_audio_ctrl_t* c = _create_audio_ctrl("tx-set-high-priority", s, p, op_set_high_priority,
                                             MRL_STREAM_STATE_STARTED, cb, user_data);
    osm_ova_release(p);
    ok = c && _post_audio_ctrl(s, c);
  }
  if (!ok) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process set-high-priority op");
  OSM_TRACF_END();
  return ok;
}

void _audio_iface_set_target_bitrate(mrl_stream_t* s, uint32_t kbps) {
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyTxBitrate, kbps * 1000);
  s->target_kbps = kbps;
}

void _audio_iface_set_fec_bypass(mrl_stream_t* s, bool on) {
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyTxFecBypass, on ? 1 : 0);
}

// ---- periodic retransmission (send) ------------------------------------------------------

void mrl_stream_audio_update_retx_rx_attr(mrl_stream_t* s, const mrl_audio_peri_retx_attr_t* attr) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return;
  }
  if (!is_audio_send(s) || !s->cstrm) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not capable of setting retrans_attr, cstrm=%p", s->label,
            static_cast<void*>(s->cstrm));
    return;
  }
  if (!attr) {
    OSM_LOG_ASSERT("Invalid arg, attr=%p", static_cast<const void*>(attr));
    return;
  }
  mrl_audio_ctrl_state* st = state_of(s);
  osm::MutexLock g(st->lock);
  st->peri = *attr;
  if (st->peri.thre_cnt > MRL_AUDIO_PERI_RETX_MAX_THRE) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] periodic retrans attr has %u loss thresholds, using the first %d",
            s->label, st->peri.thre_cnt, MRL_AUDIO_PERI_RETX_MAX_THRE);
    st->peri.thre_cnt = MRL_AUDIO_PERI_RETX_MAX_THRE;
  }
  char thre[MRL_AUDIO_PERI_RETX_MAX_THRE * 12 + 1] = "";
  size_t used = 0;
  for (uint32_t i = 0; i < st->peri.thre_cnt; ++i)
    used += static_cast<size_t>(snprintf(thre + used, sizeof thre - used, "%u,", st->peri.loss_thre[i]));
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] update periodic retrans attr: enable=%s, intv-ms=%u, loss-thre=%s", s->label,
          st->peri.enable ? "true" : "false", st->peri.intv_ms, thre);
  st->peri_on.store(st->peri.enable ? 1 : 0, std::memory_order_relaxed);
  if (!st->peri.enable) {
    peri_retx_off(s);
    _load_atx_fec_losskr(s);
    st->peri_cnt.store(0, std::memory_order_relaxed);
  }
}

// ---- requested retransmission (receive) -------------------------------------------------

bool _set_requested_retx_req(mrl_stream_t* s, bool on) {
  const int32_t r = cir_stream_ctrl(s->cstrm, on ? kCtrlRxReqdRetxOn : kCtrlRxReqdRetxOff, nullptr);
  if (r < 0) {
    if (on)
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] failed to enable requested retx err:%s(%d)", s->label,
              cir_result_name(r), static_cast<int>(r));
    else
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] failed to disable requested retx err:%s(%d)", s->label,
              cir_result_name(r), static_cast<int>(r));
  }
  return r >= 0;
}

void mrl_stream_audio_update_retx_tx_attr(mrl_stream_t* s, const mrl_audio_reqd_retx_attr_t* attr) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return;
  }
  if (!is_audio_recv(s) || !s->cstrm) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not capable of setting retrans_attr, cstrm=%p", s->label,
            static_cast<void*>(s->cstrm));
    return;
  }
  if (!attr) {
    OSM_LOG_ASSERT("Invalid arg, attr=%p", static_cast<const void*>(attr));
    return;
  }
  mrl_audio_ctrl_state* st = state_of(s);
  {
    osm::MutexLock g(st->lock);
    st->reqd = *attr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] update requested retrans attr: enable=%s, rtt-thre-ms=%u", s->label,
          attr->enable ? "true" : "false", attr->rtt_thre_ms);
  uint8_t net_on = 0;
  const bool active =
      mrl_config_get_net_bool_config(s->config, MRL_NCFG_AUD_REQD_RETX_ENABLE, &net_on) && net_on && attr->enable;
  _mrl_audio(s)->reqd_retx_active.store(active ? 1 : 0, std::memory_order_relaxed);
  if (active) update_requested_retrans_with_rtt(s, 0);
}

void _audio_iface_measure_rtt(mrl_stream_t* s, bool enable) {
  if (!enable) return;
  int64_t sec = 0;
  if (mrl_config_get_int_config(s->config, MRL_CFG_AUD_MRTT_PERIOD_SEC, &sec) && sec > 0 && s->cstrm)
    cir_stream_enable_rttrq(s->cstrm, 1, static_cast<int32_t>(sec));
}

void _audio_iface_update_rtt(mrl_stream_t* s, uint32_t rtt_ms) {
  if (_mrl_audio(s)->reqd_retx_active.load(std::memory_order_relaxed)) update_requested_retrans_with_rtt(s, rtt_ms);
}
