// Rate control of the video send stream: the target clamp, the HQ-mode
// bitrate pair, and the two rate-control interfaces the call's rate control
// drives: FEC probing (1:1 calls, conferences without MLV) and MLV
// (conference send streams), whose NORMAL / LOW / PROBING machine advances
// only inside target updates. Every operation here runs on the call's work
// queue, which serialises the rate control's unit calls with the stream's
// own stop, close and network-change slots.
#include <cinttypes>

#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/stream/mrl_stream_video_int.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_video_tx.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"

namespace {

// Turns a bitrate offer into an encoder target and reports how that offer splits between media and
// redundancy. Both update functions query the FEC state, take the redundancy share off where it
// applies, and finish in fill_update, which clamps and stages the target and then stores the rate
// control's state for the next update to compare with. The MLV variant first refreshes the
// required rate and runs its state machine, whose state decides which rate the encoder gets. Its
// record is created by _mlv_rctrl_init and may be absent, in which case the plain variant does the
// work.
const char kTag[] = "mSTREAM_V";

osm_mempool_t* pack_pool(mrl_stream_t* s) { return s->cstrm ? cir_stream_get_ova_pool(s->cstrm) : nullptr; }

// Both results are zeroed first, so a failed query reads as FEC off and the update treats the
// whole offer as media.
void query_fec_state(mrl_stream_t* s, bool* active, float* ratio) {
  *active = false;
  *ratio = 0.0f;
  osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "fec_stat");
  if (!p) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot allocate ova for get protecting state");
    return;
  }
  int32_t on = 0;
  float r = 0.0f;
  // The key goes in first, then the addresses that receive the state and the ratio, in that order.
  // They point at locals, which are read once the control call has returned.
  osm_ova_put<int32_t>(p, static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_GET_FEC_STATE));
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

// One integer of the get control; false (with its log line) on a failure.
bool query_int(mrl_stream_t* s, uint32_t key, const char* pack_name, const char* what, int32_t* out) {
  osm_ova_t* p = osm_ova_create(pack_pool(s), 1, pack_name);
  if (!p) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot allocate ova for get %s", what);
    return false;
  }
  int32_t v = 0;
  osm_ova_put<int32_t>(p, static_cast<int32_t>(key));
  osm_ova_put<int32_t*>(p, &v);
  const int32_t res = cir_stream_ctrl(s->cstrm, CIR_STREAM_CTRL_GET_PARAM, p);
  osm_ova_release(p);
  if (res < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot get %s. err=%s", s->label,
            key == CIR_STREAM_VIDEO_TX_KEY_GET_REQUIRED_BITRATE ? "required bitrate" : "encoding bitrate",
            cir_result_name(res));
    // The out value is untouched on failure, so a caller can pick its own fallback:
    // transit_to_probing takes the current target, update_reqd_bitrate keeps the old rate.
    return false;
  }
  *out = v;
  return true;
}

// Sends the rate without recording it in s->target_kbps; apply_target does the recording. Probing
// relies on this difference.
void stage_target(mrl_stream_t* s, uint32_t kbps) {
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_SET_PARAM,
                                         static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE), kbps);
  mrl_stream_ctrl_cir_strm_apply(s->cstrm);
}

// Takes bits per second, while the targets in this file are in kbps; callers holding kbps multiply
// by 1000 first.
void set_fec_probing(mrl_stream_t* s, uint32_t bps) {
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM,
                                         static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS), bps);
}

void end_fec_probing(mrl_stream_t* s) {
  mrl_stream_ctrl_cir_strm_sint_va(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, 1,
                                   static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_END));
}

// The clamp of the target: raised to the minimum, then lowered to the
// maximum. An offer of the rate control is a ceiling as well: media and
// redundancy must fit what the link carries, so the minimum never raises the
// target above the offer's media share (a floor above it would put the
// redundancy and the resends on top of a link that is already full).
uint32_t clamp_target(const mrl_stream_t* s, uint32_t kbps, bool within_offer) {
  // The maximum is applied second, so it wins should the minimum ever be the larger of the two.
  uint32_t next = kbps < s->min_kbps ? s->min_kbps : kbps;
  if (next > s->max_kbps) next = s->max_kbps;
  // With a range of 300 to 2000 and an offer of 200, the first step gives 300 and this one brings
  // it back to 200. Without within_offer the result stays 300.
  if (within_offer && next > kbps) next = kbps;
  return next;
}

// Stages a target only when the clamped value differs from the recorded one, so repeated updates
// with the same result cost no control call.
void apply_target(mrl_stream_t* s, uint32_t kbps, const char* tag, bool within_offer) {
  const uint32_t next = clamp_target(s, kbps, within_offer);
  if (next == s->target_kbps) {
    OSM_LOG(OSM_LOG_DBG, tag, "stream[%s] target bitrate is not modified because not changed (%d kbps)", s->label,
            static_cast<int32_t>(next));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, tag, "stream[%s] modify target bitrate (%ukbps) (%u / %u~%u)", s->label, next, kbps,
          s->min_kbps, s->max_kbps);
  s->target_kbps = next;
  stage_target(s, next);
}

// Fills the rate control's record from the media kbps and the FEC state;
// within_offer: the media share is the rate control's offer, which the
// minimum may not exceed.
uint32_t fill_update(mrl_stream_t* s, uint32_t state, uint32_t media_kbps, float ratio,
                     mrl_stream_rc_target_update_t* r, bool red, bool within_offer) {
  // The clamp affects only the encoder target. The record below reports the media share as it was
  // before clamping.
  apply_target(s, media_kbps, kTag, within_offer);
  const uint32_t max_bps = s->max_kbps * 1000;
  // The record is optional; the maximum is returned either way.
  if (r) {
    r->media_bps = media_kbps * 1000;
    r->has_red = red;
    // The ratio is applied to the media share, not to the whole offer: 750 kbps of media at ratio
    // 0.25 gives 187500 bps.
    r->red_bps = static_cast<uint32_t>(static_cast<float>(r->media_bps) * ratio);
    r->max_bps = max_bps;
  }
  // Stored last, because the update functions and transit_status need the state of the previous
  // update until this point.
  _mrl_video(s)->last_ccfs_state = state;
  return max_bps;
}

// ---- FEC-probing variant ----------------------------------------------------------

uint32_t rc_caps(mrl_stream_t*) { return 3; }

void rc_set_loss(mrl_stream_t* s, double loss) {
  if (!s) return;
  mrl_stream_ctrl_cir_strm_real_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM,
                                         static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_FEC_LOSS_RT), loss);
}

void rc_begin_probe(mrl_stream_t* s, uint32_t bps) {
  if (s) set_fec_probing(s, bps);
}

// Sends the same key as end_fec_probing, but builds the pack itself so that a failure is logged
// under the key's name.
void _iface_end_fec_probe(mrl_stream_t* s) {
  if (!s) return;
  osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "stream_ctrl");
  if (!p) {
    OSM_LOG_ASSERT("cannot create ova for fec control");
    return;
  }
  osm_ova_put<int32_t>(p, static_cast<int32_t>(CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_END));
  const int32_t res = cir_stream_ctrl(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, p);
  osm_ova_release(p);
  if (res < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] modify err(%d)  control_key=FEC_PROBING_END", s->label, res);
}

uint32_t _iface_update_target_bitrate(mrl_stream_t* s, uint32_t state, uint32_t target,
                                      mrl_stream_rc_target_update_t* r) {
  if (!s) return 0;
  bool active = false;
  float ratio = 0.0f;
  query_fec_state(s, &active, &ratio);
  // Redundancy counts only when neither this update nor the one before it was probing, so the
  // first update after a probe still gives the whole offer to media.
  const bool red =
      active && state != MRL_CCFS_PROBING && _mrl_video(s)->last_ccfs_state != MRL_CCFS_PROBING;
  // An offer of 1000 kbps at ratio 0.25 leaves 750 kbps for media.
  const uint32_t media = red ? static_cast<uint32_t>((1.0 - static_cast<double>(ratio)) * target) : target;
  return fill_update(s, state, media, ratio, r, red, true);
}

// ---- MLV variant --------------------------------------------------------------------

void rc_mlv_begin_probe(mrl_stream_t*, uint32_t) {}
// Both MLV probe hooks are empty because the state machine starts and ends FEC probing itself, in
// transit_to_probing and transit_from_probing.
void rc_mlv_end_probe(mrl_stream_t*) {}

// True when the offer comes close enough to the required rate. With 2000 kbps required and a
// factor of 0.85 the bar is about 1700, so 1800 passes and 1600 does not.
bool reached(const mrl_video_mlv_t* m) {
  return static_cast<float>(m->ccfs_kbps) > static_cast<float>(m->reqd_kbps) * m->reach_f;
}

// Does nothing without a timer, so callers need not check. The field is emptied before the timer
// is released, and that release also gives up the timer's stream reference.
void cancel_low_timer(mrl_video_mlv_t* m) {
  if (!m->low_timer) return;
  osm_wqtimer_t* t = m->low_timer;
  m->low_timer = nullptr;
  osm_wqtimer_cancel(t);
  osm_wqtimer_release(t);
}

// A timeout changes no state. It only clears low_timer, which is what transit_status waits for
// before it lets the stream leave LOW.
void on_low_timer(void* arg) {
  auto* s = static_cast<mrl_stream_t*>(arg);
  mrl_video_mlv_t* m = _mrl_video(s)->mlv;
  if (!m) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mlv rate control[%s] low status timeout", s->label,
          _mlv_rctrl_state_str(m->state));
  // Must stay the last step: the release inside drops the timer's stream reference, so the stream
  // is not touched afterwards.
  cancel_low_timer(m);  // it fires once; the next update decides
}

// The timer's stream reference goes when the timer is released.
void low_timer_finalizer(void* arg) { mrl_stream_release(static_cast<mrl_stream_t*>(arg)); }

// Starts the wait that holds the stream in LOW and doubles the length of the next one. With the
// defaults of 20 and 300 seconds, successive waits last 20, 40, 80, 160, 300 and then 300 again.
void start_low_timer(mrl_stream_t* s, mrl_video_mlv_t* m) {
  cancel_low_timer(m);
  // The reference keeps the stream alive for the callback. If it cannot be had there is no timer,
  // and LOW may be left at the next update.
  if (!mrl_stream_retain(s)) return;
  const uint64_t ns = static_cast<uint64_t>(m->low_exp_sec) * 1000000000ull;
  m->low_timer = osm_wqtimer_run(s->wq, on_low_timer, ns, ns, nullptr, low_timer_finalizer, 0, s);
  // No timer means no finalizer to drop the reference, so it is dropped here. The wait is not
  // doubled in this case.
  if (!m->low_timer) {
    mrl_stream_release(s);
    return;
  }
  const uint64_t next = static_cast<uint64_t>(m->low_exp_sec) * 2;
  m->low_exp_sec = static_cast<uint32_t>(next < m->max_low_exp_sec ? next : m->max_low_exp_sec);
}

// Holds the encoder at the rate it produces now and fills the gap up to the required rate with FEC
// probing, which tests the link without raising the picture's bitrate.
void transit_to_probing(mrl_stream_t* s, mrl_video_mlv_t* m) {
  int32_t enc = 0;
  if (!query_int(s, CIR_STREAM_VIDEO_TX_KEY_GET_ENCODER_BITRATE, "get_enc_br", "encoding bitrate", &enc))
    enc = static_cast<int32_t>(s->target_kbps);
  const uint32_t e = static_cast<uint32_t>(enc);
  // Uses stage_target so that s->target_kbps keeps the old target. Updates during PROBING start
  // from that value, and when it comes out unchanged they stage nothing over this rate.
  stage_target(s, e);
  // The probe is kept within 50 to 2000 kbps. Required 2500 with the encoder at 1200 probes with
  // 1300; required 1010 with the encoder at 1000 gives 10, raised to 50.
  uint32_t probe = m->reqd_kbps - e;  // wraps when the encoder is above: then the cap
  if (probe > 2000) probe = 2000;
  if (probe < 50) probe = 50;
  set_fec_probing(s, probe * 1000);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mlv rate control[%s] start probing tar:%ukbps(enc:%ukbps) -> reqd:%ukbps : %ukbps",
          s->label, _mlv_rctrl_state_str(m->state), s->target_kbps, e, m->reqd_kbps, probe);
}

// Ends the probe only. Callers run it before m->state changes, so the log still shows PROBING, and
// the update picks the new rate afterwards.
void transit_from_probing(mrl_stream_t* s, mrl_video_mlv_t* m) {
  end_fec_probing(s);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mlv rate control[%s] stop probing tar:%ukbp, reqd:%ukbps, latest_ccfs:%ukbps",
          s->label, _mlv_rctrl_state_str(m->state), s->target_kbps, m->reqd_kbps, m->ccfs_kbps);
}

void update_reqd_bitrate(mrl_stream_t* s, mrl_video_mlv_t* m) {
  int32_t v = 0;
  if (!query_int(s, CIR_STREAM_VIDEO_TX_KEY_GET_REQUIRED_BITRATE, "get_reqd_br", "required state", &v)) return;
  const uint32_t reqd = static_cast<uint32_t>(v);
  // Zero or negative answers are ignored and the last good rate stays in use.
  if (v <= 0 || reqd == m->reqd_kbps) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mlv rate control[%s] set requested bitrate %ukbps->%ukbps", s->label,
          _mlv_rctrl_state_str(m->state), m->reqd_kbps, reqd);
  m->reqd_kbps = reqd;
  // The size of a running probe depends on the required rate, so a change restarts it with the new
  // gap.
  if (m->state == MRL_MLV_PROBING) transit_to_probing(s, m);
}

// Makes at most one transition per update. The helpers run before m->state is written, so their
// log lines name the state being left.
void transit_status(mrl_stream_t* s, mrl_video_mlv_t* m, uint32_t ccfs) {
  const int32_t old = m->state;
  int32_t next = old;
  const uint32_t last = _mrl_video(s)->last_ccfs_state;
  switch (old) {
    case MRL_MLV_NORMAL:
      if (ccfs == MRL_CCFS_THROTTLED) {
        start_low_timer(s, m);
        next = MRL_MLV_LOW;
      }
      break;
    case MRL_MLV_LOW:
      // While the timer runs LOW is held whatever the offer says, which keeps the stream from
      // swinging back and forth on an unsteady link.
      if (m->low_timer) break;
      // Tested before the probing branch: an offer that already reaches the required rate goes
      // straight to NORMAL without a probe.
      if ((ccfs == MRL_CCFS_DEFAULT || ccfs == MRL_CCFS_PROBING) && reached(m)) {
        next = MRL_MLV_NORMAL;
      } else if (ccfs == MRL_CCFS_PROBING && last != MRL_CCFS_PROBING) {
        // Only the change into probing starts a probe. If the rate control was already probing
        // when the timer ended, LOW lasts until it leaves that state and enters it again, or until
        // the offer is reached.
        transit_to_probing(s, m);
        next = MRL_MLV_PROBING;
      }
      break;
    case MRL_MLV_PROBING:
      // The state is unsigned here: "below 0" never happens.
      if (ccfs == MRL_CCFS_PROBING) break;
      // The probe is over without throttling, so this update's offer decides between NORMAL and
      // another wait in LOW.
      if (ccfs == MRL_CCFS_DEFAULT || ccfs == MRL_CCFS_COMPETING) {
        transit_from_probing(s, m);
        if (reached(m)) {
          next = MRL_MLV_NORMAL;
        } else {
          start_low_timer(s, m);
          next = MRL_MLV_LOW;
        }
      } else if (ccfs == MRL_CCFS_THROTTLED) {
        // Throttling during a probe leads back to LOW whatever the offer is, with the next,
        // usually longer, wait.
        transit_from_probing(s, m);
        start_low_timer(s, m);
        next = MRL_MLV_LOW;
      }
      break;
    default:
      break;
  }
  if (next == old) return;
  m->state = next;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "stream[%s] mlv rate control[%s] transit to %s, ccfs_st=%u, (reqd_br:%ukbps, ccfs_br:%ukbps, next "
          "low_exp_to:%usec)",
          s->label, _mlv_rctrl_state_str(old), _mlv_rctrl_state_str(next), ccfs, m->reqd_kbps, m->ccfs_kbps,
          m->low_exp_sec);
}

uint32_t _iface_mlv_update_target_bitrate(mrl_stream_t* s, uint32_t state, uint32_t target,
                                          mrl_stream_rc_target_update_t* r) {
  if (!s) return 0;
  mrl_video_mlv_t* m = _mrl_video(s)->mlv;
  // Without an MLV record the stream behaves like the plain FEC-probing variant.
  if (!m) return _iface_update_target_bitrate(s, state, target, r);
  // The offer and the required rate must both be current before transit_status, whose reached()
  // test compares them.
  m->ccfs_kbps = target;
  update_reqd_bitrate(s, m);
  transit_status(s, m, state);
  // PROBING keeps this value, the current target; the other two states replace it.
  uint32_t enc = s->target_kbps;
  // The required rate is 0 until the media engine first gives a positive one; the clamp then lifts
  // the target to the minimum.
  if (m->state == MRL_MLV_NORMAL) enc = m->reqd_kbps;
  else if (m->state == MRL_MLV_LOW) enc = m->ccfs_kbps;
  bool active = false;
  float ratio = 0.0f;
  query_fec_state(s, &active, &ratio);
  // NORMAL takes nothing off for redundancy, since its rate is the required one and not a share of
  // the offer.
  const bool red = active && m->state != MRL_MLV_NORMAL && state != MRL_CCFS_PROBING &&
                   _mrl_video(s)->last_ccfs_state != MRL_CCFS_PROBING;
  const uint32_t media = red ? static_cast<uint32_t>((1.0 - static_cast<double>(ratio)) * enc) : enc;
  // NORMAL holds the encoder at the media engine's required rate, which the
  // minimum may raise as before.
  return fill_update(s, state, media, ratio, r, red, false);
}

int64_t net_int(mrl_stream_t* s, int32_t key, int64_t fallback) {
  int64_t v = 0;
  return mrl_config_get_net_int_config(s->config, key, &v) ? v : fallback;
}

}  // namespace

const char* _mlv_rctrl_state_str(int32_t state) {
  switch (state) {
    case MRL_MLV_NORMAL: return "NORMAL";
    case MRL_MLV_LOW: return "LOW";
    case MRL_MLV_PROBING: return "PROBING";
    default: return "undefined-mlv-rctrl-st";
  }
}

// There is no offer behind this target, so the minimum applies in full.
void _mrl_stream_apply_target_bitrate(mrl_stream_t* s, uint32_t kbps, const char* tag) {
  apply_target(s, kbps, tag, false);
}

void _video_iface_set_target_bitrate(mrl_stream_t* s, uint32_t kbps) { _mrl_stream_apply_target_bitrate(s, kbps, kTag); }

// Switching on saves the current range and may replace its minimum; switching off restores the
// range saved last. The maximum is passed on unchanged when switching on.
void _video_iface_set_hq_mode(mrl_stream_t* s, bool on) {
  const uint32_t old_min = s->min_kbps, old_max = s->max_kbps;
  uint32_t min = old_min, max = old_max;
  if (on) {
    s->non_hq_min_kbps = old_min;
    s->non_hq_max_kbps = old_max;
    int64_t v = 0;
    // Without a value for the network the minimum stays.
    if (mrl_config_get_net_int_config(s->config, MRL_NCFG_CNF_VTX_HQ_BR_MIN_KBPS, &v) && v >= 0)
      min = static_cast<uint32_t>(v);
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] update bitrate for hq mode (min:%ukbps->%ukbps max:%ukbps->%ukbps)",
            s->label, old_min, min, old_max, max);
  } else {
    min = s->non_hq_min_kbps;
    max = s->non_hq_max_kbps;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "stream[%s] update bitrate for disabling hq mode (min:%ukbps->%ukbps, max:%ukbps->%ukbps)", s->label,
            old_min, min, old_max, max);
  }
  mrl_stream_set_bitrate(s, s->target_kbps, min, max);
}

// The inner static_cast checks each function against its slot's type at compile time, which the
// cast to void pointer alone would not do. A caller must cast a slot back to that same type.
mrl_stream_rc_iface_t _mrl_stream_video_rc_iface(bool mlv) {
  mrl_stream_rc_iface_t t{};
  t.fn[MRL_STREAM_RC_CAPS] = reinterpret_cast<void*>(static_cast<mrl_stream_rc_caps_fn>(rc_caps));
  t.fn[MRL_STREAM_RC_SET_LOSS] = reinterpret_cast<void*>(static_cast<mrl_stream_rc_set_loss_fn>(rc_set_loss));
  t.fn[MRL_STREAM_RC_BEGIN_PROBE] = reinterpret_cast<void*>(
      static_cast<mrl_stream_rc_begin_probe_fn>(mlv ? rc_mlv_begin_probe : rc_begin_probe));
  t.fn[MRL_STREAM_RC_END_PROBE] = reinterpret_cast<void*>(
      static_cast<mrl_stream_rc_end_probe_fn>(mlv ? rc_mlv_end_probe : _iface_end_fec_probe));
  t.fn[MRL_STREAM_RC_UPDATE] = reinterpret_cast<void*>(static_cast<mrl_stream_rc_update_fn>(
      mlv ? _iface_mlv_update_target_bitrate : _iface_update_target_bitrate));
  return t;
}

bool _mlv_rctrl_init(mrl_stream_t* s) {
  // Zero-filled memory gives the record no timer and a required rate of 0 to start with.
  auto* m = static_cast<mrl_video_mlv_t*>(osm_mem_calloc(s->zone, 8, 1, sizeof(mrl_video_mlv_t)));
  if (!m) return false;
  m->state = MRL_MLV_NORMAL;
  m->low_exp_sec = static_cast<uint32_t>(net_int(s, MRL_NCFG_CNF_VTX_MLV_INIT_LOW_ET_SEC, 20));
  m->max_low_exp_sec = static_cast<uint32_t>(net_int(s, MRL_NCFG_CNF_VTX_MLV_MAX_LOW_ET_SEC, 300));
  int64_t kr = 0;
  // The configured factor is in thousandths, so 900 means 0.9.
  m->reach_f = mrl_config_get_net_int_config(s->config, MRL_NCFG_CNF_VTX_MLV_REQD_BR_F_KR, &kr)
                   ? static_cast<float>(kr) / 1000.0f
                   : 0.85f;
  _mrl_video(s)->mlv = m;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mlv rate control[%s] init, low_expire_sec=%u (max:%u), reach_reqd_br_f=%f",
          s->label, _mlv_rctrl_state_str(m->state), m->low_exp_sec, m->max_low_exp_sec, static_cast<double>(m->reach_f));
  return true;
}

// Keeps the record and cancels only the timer. A running timer holds a stream reference, so
// stopping also lets go of that.
void _mlv_rctrl_stop(mrl_stream_t* s) {
  mrl_video_mlv_t* m = _mrl_video(s)->mlv;
  if (!m) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mlv rate control[%s] stop", s->label, _mlv_rctrl_state_str(m->state));
  cancel_low_timer(m);
}

void _mlv_rctrl_uninit(mrl_stream_t* s) {
  mrl_video_mlv_t* m = _mrl_video(s)->mlv;
  if (!m) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mlv rate control[%s] uninit", s->label, _mlv_rctrl_state_str(m->state));
  // The timer goes before the record is freed, because its callback reads the record through the
  // stream.
  _mlv_rctrl_stop(s);
  _mrl_video(s)->mlv = nullptr;
  osm_mem_release(m);
}

// The waits and the reach factor are configured per network, so the record is rebuilt. The machine
// starts again in NORMAL with the initial wait, and a stream without a record stays without one.
void _mrl_stream_video_rc_local_net_changed(mrl_stream_t* s) {
  if (!_mrl_video(s)->mlv) return;
  _mlv_rctrl_uninit(s);
  _mlv_rctrl_init(s);
}
