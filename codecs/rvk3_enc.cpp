#include "codecs/rvk3_enc.h"

#include <libyuv/compare.h>
#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "codecs/rvk3_enc_int.h"
#include "codecs/rvk3_svc_img.h"
#include "codecs/rvk_vp8_ref.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

static const char kTag[] = "RVK3CX";
// The temporal-layer mode entry and the frame copy log under names of their
// own.
static const char kTlModeTag[] = "rvk3";
static const char kCopyTag[] = "rvk";

namespace {

constexpr char kConflictingFlags[] = "Conflicting flags.";
constexpr char kBadImageFormat[] = "Invalid image format. Only YV12 and I420 images are supported";
constexpr char kBadRefDimensions[] = "Incorrect buffer dimensions";
constexpr char kNoFrameYet[] = "No frame coded yet";
constexpr char kOutputTooSmall[] = "The frame does not fit the output buffer";

// 100 ns ticks per second: the time unit of the status report and the frame
// rate.
constexpr int64_t kTicksPerSecond = 10000000;
// The status report comes at the latest every 2 s.
constexpr int64_t kStatusInterval = 20000000;
// The frame skipper works below this target (bit/s).
constexpr uint32_t kSkipBelowBps = 201000;

rvk3e_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk3e_priv_t*>(p); }

uint32_t align16(uint32_t v) { return (v + 15u) & ~15u; }

// An enumeration field of a caller's configuration as stored: the caller may
// have put any 32-bit value there.
template <typename E>
uint32_t raw(const E& field) {
  static_assert(sizeof(E) == sizeof(uint32_t));
  uint32_t v;
  std::memcpy(&v, &field, sizeof(v));
  return v;
}

// The layouts an input picture may have: I420 and YV12, also under the older
// names VPX_IMG_FMT_VPXI420 and VPX_IMG_FMT_VPXYV12 that libvpx once had.
constexpr vpx_img_fmt_t kFmtVpxI420 = static_cast<vpx_img_fmt_t>(VPX_IMG_FMT_PLANAR | 4);
constexpr vpx_img_fmt_t kFmtVpxYv12 = static_cast<vpx_img_fmt_t>(VPX_IMG_FMT_PLANAR | VPX_IMG_FMT_UV_FLIP | 3);

bool accepted_format(vpx_img_fmt_t f) {
  return f == VPX_IMG_FMT_I420 || f == VPX_IMG_FMT_YV12 || f == kFmtVpxI420 || f == kFmtVpxYv12;
}

bool is_ref_type(int t) { return t == VP8_LAST_FRAME || t == VP8_GOLD_FRAME || t == VP8_ALTR_FRAME; }

bool flags_conflict(vpx_enc_frame_flags_t f) {
  return ((f & VP8_EFLAG_NO_UPD_GF) && (f & VP8_EFLAG_FORCE_GF)) ||
         ((f & VP8_EFLAG_NO_UPD_ARF) && (f & VP8_EFLAG_FORCE_ARF));
}

// ---- configuration check ----

// The first failing check's text, or null. Unsigned comparisons but for
// cpu_used.
const char* check_config(const rvk_codec_enc_cfg_t* cfg, const rvk2e_extracfg_t* x, bool final) {
#define RVK3E_CHECK(ok, text) \
  if (!(ok)) return text
  RVK3E_CHECK(cfg->g_w >= 1 && cfg->g_w <= 16383, "g_w out of range [1..16383]");
  RVK3E_CHECK(cfg->g_h >= 1 && cfg->g_h <= 16383, "g_h out of range [1..16383]");
  const uint32_t den = static_cast<uint32_t>(cfg->g_timebase.den), num = static_cast<uint32_t>(cfg->g_timebase.num);
  RVK3E_CHECK(den >= 1 && den <= 1000000000, "g_timebase.den out of range [1..1000000000]");
  RVK3E_CHECK(num >= 1 && num <= 1000000000, "g_timebase.num out of range [1..1000000000]");
  RVK3E_CHECK(cfg->g_profile <= 3, "g_profile out of range [..3]");
  RVK3E_CHECK(cfg->rc_max_quantizer <= 63, "rc_max_quantizer out of range [..63]");
  RVK3E_CHECK(cfg->rc_min_quantizer <= cfg->rc_max_quantizer,
              "rc_min_quantizer out of range [..cfg->rc_max_quantizer]");
  RVK3E_CHECK(cfg->g_threads <= 64, "g_threads out of range [..64]");
  RVK3E_CHECK(cfg->g_lag_in_frames == 0, "g_lag_in_frames out of range [..0]");
  RVK3E_CHECK(raw(cfg->rc_end_usage) <= VPX_Q, "rc_end_usage out of range [VPX_VBR..VPX_Q]");
  RVK3E_CHECK(cfg->rc_undershoot_pct <= 1000, "rc_undershoot_pct out of range [..1000]");
  RVK3E_CHECK(cfg->rc_overshoot_pct <= 1000, "rc_overshoot_pct out of range [..1000]");
  RVK3E_CHECK(cfg->rc_2pass_vbr_bias_pct <= 100, "rc_2pass_vbr_bias_pct out of range [..100]");
  RVK3E_CHECK(raw(cfg->kf_mode) == VPX_KF_DISABLED, "kf_mode out of range [VPX_KF_DISABLED..VPX_KF_DISABLED]");
  RVK3E_CHECK(cfg->rc_dropframe_thresh <= 100, "rc_dropframe_thresh out of range [..100]");
  RVK3E_CHECK(cfg->rc_resize_up_thresh <= 100, "rc_resize_up_thresh out of range [..100]");
  RVK3E_CHECK(cfg->rc_resize_down_thresh <= 100, "rc_resize_down_thresh out of range [..100]");
  RVK3E_CHECK(raw(cfg->g_pass) <= VPX_RC_LAST_PASS, "g_pass out of range [VPX_RC_ONE_PASS..VPX_RC_LAST_PASS]");
  RVK3E_CHECK(x->enable_auto_alt_ref <= 1, " enable_auto_alt_refexpected boolean");
  RVK3E_CHECK(x->cpu_used >= -16 && x->cpu_used <= 16, "cpu_used out of range [-16..16]");
  RVK3E_CHECK(x->noise_sensitivity <= 6, "noise_sensitivity out of range [..6]");
  RVK3E_CHECK(x->token_partitions <= VP8_EIGHT_TOKENPARTITION,
              "token_partitions out of range "
              "[VP8_ONE_TOKENPARTITION..VP8_EIGHT_TOKENPARTITION]");
  RVK3E_CHECK(x->Sharpness <= 7, "Sharpness out of range [..7]");
  RVK3E_CHECK(x->arnr_max_frames <= 15, "arnr_max_frames out of range [0..15]");
  RVK3E_CHECK(x->arnr_strength <= 6, "arnr_strength out of range [..6]");
  RVK3E_CHECK(x->arnr_type >= 1 && x->arnr_type <= 3, "arnr_type out of range [1..3]");
  RVK3E_CHECK(x->cq_level <= 63, "cq_level out of range [0..63]");
  RVK3E_CHECK(x->screen_content_mode <= 2, "screen_content_mode out of range [..2]");
  if (final && (raw(cfg->rc_end_usage) == VPX_CQ || raw(cfg->rc_end_usage) == VPX_Q))
    RVK3E_CHECK(x->cq_level >= cfg->rc_min_quantizer && x->cq_level <= cfg->rc_max_quantizer,
                "cq_level out of range [cfg->rc_min_quantizer..cfg->rc_max_quantizer]");
  RVK3E_CHECK(cfg->ts_number_layers == 1, "ts_number_layers out of range [1..1]");
#undef RVK3E_CHECK
  return nullptr;
}

// ---- the VP8 encoder's configuration ----

// The configuration libvpx's VP8 encoder gets for a layer: the layer's own,
// with the fixed quantizer as equal quantizer bounds and a temporal split that
// libvpx accepts. libvpx demands strictly increasing cumulative targets, so a
// layer that adds nothing to the one below (the middle layer of "0212B") gets
// one kbit/s more than it.
void build_vpx_cfg(const rvk3e_priv_t* p, rvk3e_layer_t* l) {
  vpx_codec_enc_cfg_t& v = l->vpx_cfg;
  v = l->cfg;
  v.ss_number_layers = 1;
  v.temporal_layering_mode = 0;
  v.kf_mode = VPX_KF_DISABLED;
  const int32_t fixed_q = p->common.cfg.fixed_q;
  if (fixed_q >= 0) v.rc_min_quantizer = v.rc_max_quantizer = static_cast<unsigned int>(std::min(fixed_q, 63));
  if (v.ts_number_layers > 1 && v.rc_target_bitrate > 0)
    for (uint32_t i = 1; i < v.ts_number_layers; ++i)
      if (v.ts_target_bitrate[i] <= v.ts_target_bitrate[i - 1]) v.ts_target_bitrate[i] = v.ts_target_bitrate[i - 1] + 1;
}

// The golden-frame boost the VP8 encoder gets: none when the configuration
// turns the one-pass CBR boost off.
uint32_t gf_boost_for_vpx(const rvk3e_priv_t* p, uint32_t pct) {
  return p->common.cfg.gf_noboost_onepass_cbr ? 0 : pct;
}

// The extra-configuration field that a control sets.
uint32_t* extracfg_field(rvk2e_extracfg_t* x, int id) {
  switch (id) {
    case VP8E_SET_ENABLEAUTOALTREF: return &x->enable_auto_alt_ref;
    case VP8E_SET_NOISE_SENSITIVITY: return &x->noise_sensitivity;
    case VP8E_SET_SHARPNESS: return &x->Sharpness;
    case VP8E_SET_STATIC_THRESHOLD: return &x->static_thresh;
    case VP8E_SET_TOKEN_PARTITIONS: return &x->token_partitions;
    case VP8E_SET_ARNR_MAXFRAMES: return &x->arnr_max_frames;
    case VP8E_SET_ARNR_STRENGTH: return &x->arnr_strength;
    case VP8E_SET_ARNR_TYPE: return &x->arnr_type;
    case VP8E_SET_TUNING: return &x->tuning;
    case VP8E_SET_CQ_LEVEL: return &x->cq_level;
    case VP8E_SET_MAX_INTRA_BITRATE_PCT: return &x->rc_max_intra_bitrate_pct;
    case VP8E_SET_SCREEN_CONTENT_MODE: return &x->screen_content_mode;
    case VP8E_SET_GF_CBR_BOOST_PCT: return &x->gf_cbr_boost_pct;
    default: return nullptr;
  }
}

// The value a control hands the VP8 encoder for the extra configuration `x`.
int vpx_value(const rvk3e_priv_t* p, const rvk2e_extracfg_t* x, int id) {
  if (id == VP8E_SET_CPUUSED) return x->cpu_used;
  rvk2e_extracfg_t copy = *x;
  const uint32_t v = *extracfg_field(&copy, id);
  return static_cast<int>(id == VP8E_SET_GF_CBR_BOOST_PCT ? gf_boost_for_vpx(p, v) : v);
}

constexpr int kExtraIds[] = {VP8E_SET_CPUUSED,
                             VP8E_SET_ENABLEAUTOALTREF,
                             VP8E_SET_NOISE_SENSITIVITY,
                             VP8E_SET_SHARPNESS,
                             VP8E_SET_STATIC_THRESHOLD,
                             VP8E_SET_TOKEN_PARTITIONS,
                             VP8E_SET_ARNR_MAXFRAMES,
                             VP8E_SET_ARNR_STRENGTH,
                             VP8E_SET_ARNR_TYPE,
                             VP8E_SET_TUNING,
                             VP8E_SET_CQ_LEVEL,
                             VP8E_SET_MAX_INTRA_BITRATE_PCT,
                             VP8E_SET_SCREEN_CONTENT_MODE,
                             VP8E_SET_GF_CBR_BOOST_PCT};

// Hands every field of the extra configuration to a layer's VP8 encoder.
vpx_codec_err_t apply_extracfg(rvk3e_priv_t* p, rvk3e_layer_t* l) {
  for (int id : kExtraIds) {
    const vpx_codec_err_t res = vpx_codec_control_(&l->vpx, id, vpx_value(p, &p->vp8_cfg, id));
    if (res != VPX_CODEC_OK) return rvk2e_keep_vpx_detail(&p->common, res, &l->vpx);
  }
  l->last_intra_pct = p->vp8_cfg.rc_max_intra_bitrate_pct;
  return VPX_CODEC_OK;
}

// Hands the layer's configuration to its running VP8 encoder again. The
// pattern starts over when the number of temporal layers changes.
vpx_codec_err_t reapply_config(rvk3e_priv_t* p, rvk3e_layer_t* l) {
  const uint32_t old_layers = l->vpx_cfg.ts_number_layers;
  build_vpx_cfg(p, l);
  if (l->vpx_cfg.ts_number_layers != old_layers) l->pattern_cnt = 0;
  return rvk2e_keep_vpx_detail(&p->common, vpx_codec_enc_config_set(&l->vpx, &l->vpx_cfg), &l->vpx);
}

// Checks the changed extra configuration with the context's configuration
// and, when it passes, hands the changed value to every layer and keeps it.
vpx_codec_err_t update_extracfg(rvk3e_priv_t* p, const rvk2e_extracfg_t* next, int id) {
  const char* text = check_config(&p->common.cfg, next, false);
  if (text) return rvk2e_fail(&p->common, VPX_CODEC_INVALID_PARAM, text);
  for (uint32_t i = 0; i < p->enc_cnt; ++i) {
    rvk3e_layer_t* l = &p->layers[i];
    if (!l->active) continue;
    const vpx_codec_err_t res = vpx_codec_control_(&l->vpx, id, vpx_value(p, next, id));
    if (res != VPX_CODEC_OK) return rvk2e_keep_vpx_detail(&p->common, res, &l->vpx);
    if (id == VP8E_SET_MAX_INTRA_BITRATE_PCT) l->last_intra_pct = next->rc_max_intra_bitrate_pct;
  }
  p->vp8_cfg = *next;
  return VPX_CODEC_OK;
}

// ---- temporal layers ----

// One pattern: layer count, periodicity, the temporal layer and flags of
// every position, the frame-rate decimators.
struct TlPattern {
  uint32_t layers;
  uint32_t periodicity;
  uint32_t ids[6];
  uint32_t decimators[3];
  vpx_enc_frame_flags_t flags[6];
};

// Indexed by mode; mode 0 (no layering) and 1 (automatic) have none.
constexpr TlPattern kPatterns[] = {
    {},
    {},
    {2, 2, {0, 1}, {2, 1}, {0xe20000, 0xb40000}},                                                         // "0101"
    {2, 3, {0, 1, 1}, {3, 1, 1}, {0xe20000, 0xb60000, 0xb40000}},                                         // "011"
    {3, 4, {0, 2, 1, 2}, {4, 2, 1}, {0xe20000, 0xf40000, 0xb60000, 0xf40000}},                            // "0212A"
    {3, 4, {0, 2, 1, 2}, {4, 2, 1}, {0xe20000, 0xf40000, 0xb40000, 0xf40000}},                            // "0212B"
    {3, 6, {0, 2, 2, 1, 2, 2}, {6, 3, 1}, {0xe20000, 0x760000, 0xd70000, 0xb40000, 0x750000, 0xd70000}},  // "022122"
};

// Where the frame sits in the pattern: position 0 until the pattern has
// started, then the frame number modulo the periodicity.
uint32_t pattern_position(const rvk3e_layer_t* l) {
  const uint32_t period = l->cfg.ts_periodicity;
  return l->pattern_cnt == 0 || period == 0 ? 0 : l->frame_num % period;
}

// ---- output ----

// Adds a packet to the list; one that does not fit is dropped.
rvk_codec_cx_pkt_t* add_pkt(rvk3e_priv_t* p, vpx_codec_cx_pkt_kind kind) {
  if (p->pkt_cnt >= RVK3E_PKT_LIST_SIZE) return nullptr;
  rvk_codec_cx_pkt_t* pkt = &p->pkt_list[p->pkt_cnt++];
  std::memset(pkt, 0, sizeof(*pkt));
  pkt->kind = kind;
  return pkt;
}

// Caller time units to 100 ns ticks, and back with rounding; wide enough for
// any caller's time stamps, results held to 64 bits.
int64_t clamp64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}
int64_t to_ticks(__int128 t, const vpx_rational_t& tb) { return clamp64(t * kTicksPerSecond * tb.num / tb.den); }
int64_t from_ticks(__int128 ticks, const vpx_rational_t& tb) {
  return clamp64((ticks * tb.den + static_cast<__int128>(tb.num) * 5000000 - 1) / tb.num / kTicksPerSecond);
}
// a - b, without overflow.
__int128 span(int64_t a, int64_t b) { return static_cast<__int128>(a) - b; }

// The VP8 encoder's view of the frame rate: from the spacing of the frames'
// start times, else from the frame's duration, else from the time base (30
// when that is out of whack).
void follow_framerate(rvk3e_layer_t* l, int64_t start, int64_t end) {
  if (l->has_last_start && start > l->last_start)
    l->framerate = static_cast<double>(kTicksPerSecond) / static_cast<double>(span(start, l->last_start));
  else if (end > start)
    l->framerate = static_cast<double>(kTicksPerSecond) / static_cast<double>(span(end, start));
  l->last_start = start;
  l->has_last_start = 1;
}

// A figure of a log line as an int, held to the int range.
int log_int(double v) {
  if (!(v > INT32_MIN)) return INT32_MIN;
  return v < INT32_MAX ? static_cast<int>(v) : INT32_MAX;
}

double config_framerate(const rvk_codec_enc_cfg_t& cfg) {
  const double fr = static_cast<double>(cfg.g_timebase.den) / static_cast<double>(cfg.g_timebase.num);
  return fr > 0 && fr <= 180 ? fr : 30;
}

// What the layer's own decoder tells of its newest frame.
struct ReconInfo {
  bool decoded = false;
  int ref_used = 0;     // VP8_LAST_FRAME | VP8_GOLD_FRAME | VP8_ALTR_FRAME
  int ref_updates = 0;  // the same bits
};

// Decodes the layer's frame [data, data + sz) with the layer's own decoder,
// which follows the VP8 encoder's reconstruction exactly: the references the
// frame's macroblocks used and the picture the encoder now holds.
ReconInfo decode_own_frame(rvk3e_layer_t* l, const uint8_t* data, size_t sz) {
  ReconInfo r;
  l->recon_img = nullptr;
  if (!l->recon_open) return r;
  if (vpx_codec_decode(&l->recon, data, static_cast<unsigned int>(sz), nullptr, 0) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Layer-ID[%d] failed to decode its own frame: %s", l->layer_id,
            vpx_codec_error(&l->recon));
    return r;
  }
  vpx_codec_iter_t it = nullptr;
  while (const vpx_image_t* img = vpx_codec_get_frame(&l->recon, &it)) l->recon_img = img;
  r.decoded = true;
  vpx_codec_control(&l->recon, VP8D_GET_LAST_REF_USED, &r.ref_used);
  vpx_codec_control(&l->recon, VP8D_GET_LAST_REF_UPDATES, &r.ref_updates);
  return r;
}

// PSNR of a shown frame, total and per plane, of the coded source against the
// encoder's reconstruction: 10 log10(samples x 255^2 / SSE), 100 at most.
void frame_psnr(const vpx_image_t* src, const vpx_image_t* rec, rvk_vpx_psnr_pkt_t* out) {
  uint64_t total_sse = 0, total_samples = 0;
  for (int pl = 0; pl < 3; ++pl) {
    const uint32_t w = pl ? (src->d_w + 1) / 2 : src->d_w;
    const uint32_t h = pl ? (src->d_h + 1) / 2 : src->d_h;
    const uint64_t sse = libyuv::ComputeSumSquareErrorPlane(src->planes[pl], src->stride[pl], rec->planes[pl],
                                                            rec->stride[pl], static_cast<int>(w), static_cast<int>(h));
    const uint64_t samples = static_cast<uint64_t>(w) * h;
    out->sse[pl + 1] = sse;
    out->samples[pl + 1] = static_cast<uint32_t>(samples);
    out->psnr[pl + 1] = rvk3e_psnr(samples, sse);
    total_sse += sse;
    total_samples += samples;
  }
  out->sse[0] = total_sse;
  out->samples[0] = static_cast<uint32_t>(total_samples);
  out->psnr[0] = rvk3e_psnr(total_samples, total_sse);
}

// SSIM of a shown frame: 0.8 Y + 0.1 U + 0.1 V of the coded source against
// the encoder's reconstruction.
double frame_ssim(const vpx_image_t* src, const vpx_image_t* rec) {
  double s[3];
  for (int pl = 0; pl < 3; ++pl) {
    const uint32_t w = pl ? (src->d_w + 1) / 2 : src->d_w;
    const uint32_t h = pl ? (src->d_h + 1) / 2 : src->d_h;
    s[pl] = rvk3e_plane_ssim(src->planes[pl], src->stride[pl], rec->planes[pl], rec->stride[pl], w, h);
  }
  return 0.8 * s[0] + 0.1 * s[1] + 0.1 * s[2];
}

// The running inter-frame quantizer statistics the rate-controller contexts
// save.
void follow_quantizer(rvk3e_priv_t* p, int q) {
  rvk3e_brctrl_t& s = p->qstats;
  s.ni_tot_qi += q;
  s.ni_frames++;
  s.ni_av_qi = s.ni_tot_qi / s.ni_frames;
}

// Everything one encode call learns of a layer's frame.
struct LayerFrame {
  vpx_enc_frame_flags_t flags;  // the encode flags the frame was coded with
  int32_t tid;                  // its temporal layer
  int64_t start, end;           // 100 ns ticks
  const vpx_image_t* src;       // the coded source picture, or null (flush)
};

void log_frame_diagnostics(const rvk3e_priv_t* p, const rvk3e_layer_t* l, const LayerFrame& f, size_t size,
                           const uint8_t* hdr, bool key, const ReconInfo& r, uint32_t pkt_flags) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_DBG) return;
  const rvk_codec_enc_cfg_t& cfg = l->cfg;
  const uint32_t tl = std::min<uint32_t>(static_cast<uint32_t>(f.tid), RVK3E_MAX_TLAYERS - 1);
  const uint32_t layer_kbps = cfg.ts_number_layers > 1 ? cfg.ts_target_bitrate[tl] : l->target_kbps;
  const double fr = l->framerate > 0 ? l->framerate : config_framerate(cfg);
  const int target_bits = log_int(static_cast<double>(l->target_kbps) * 1000.0 / fr);
  const int actual_bits = static_cast<int>(size * 8);
  OSM_LOG(OSM_LOG_DBG, kTag,
          "The encoding result[AFTER]: resolution=%dx%d, "
          "target_bits=%d(%d)/%d(%d) kbps, actual_bits=%d(%d), "
          "target(%d), pjted(%d), sz=%zu, q=%d/%d/%d, buff[%lld/%lld/%lld] "
          "qaulity=%d/%d,activity=%u "
          "framerate=%.2f, num_of_frames[key=%lld,since_key=%u,curr=%u]",
          cfg.g_w, cfg.g_h, static_cast<int>(l->target_kbps), static_cast<int>(layer_kbps), target_bits, f.tid,
          actual_bits, f.tid, target_bits, target_bits, size, p->common.last_q64,
          static_cast<int>(cfg.rc_min_quantizer), static_cast<int>(cfg.rc_max_quantizer), 0LL, 0LL, 0LL,
          static_cast<int>(cfg.rc_min_quantizer), static_cast<int>(cfg.rc_max_quantizer), 0u, fr,
          static_cast<long long>(l->key_frames), l->since_key, l->frame_num);
  if (hdr) OSM_LOG(OSM_LOG_DBG, kTag, "hdr[%d,%d,%d]", hdr[0] & 3, hdr[1] * 4, hdr[2] * 1024);
  const bool hdr_mark = hdr && (hdr[0] & RVK3_HDR_MARK);
  const bool hdr_golden = hdr && (hdr[0] & RVK3_HDR_GOLDEN_USED);
  OSM_LOG(OSM_LOG_DBG, kTag,
          "The result of encoding(flags:0x%08x) layer[tlid:%d,slid:%d] : "
          "size=%d[%d][%d][%d] 0x%x(K:%s,L:%s,G:%s), %d "
          "[%d,%d] framerate[%.2f/%.2f] last_time_stamp_seen[%lld], "
          "last_end_time_stamp_seen[%lld], duration=%lld",
          static_cast<unsigned>(f.flags), f.tid, l->layer_id, static_cast<int>(size), hdr ? hdr[0] : 0,
          hdr ? hdr[1] : 0, hdr ? hdr[2] : 0, pkt_flags, key ? "O" : "X", hdr_mark ? "O" : "X", hdr_golden ? "O" : "X",
          static_cast<int>(l->frame_num), static_cast<int>(cfg.g_w), static_cast<int>(cfg.g_h), fr,
          config_framerate(cfg), static_cast<long long>(f.start), static_cast<long long>(f.end),
          static_cast<long long>(clamp64(span(f.end, f.start))));
  OSM_LOG(OSM_LOG_DBG, kTag,
          "[E] Reference status : NEW(%d) LF(%d), GF(%d), ALF(%d), "
          "frame_count_from_k(%d)/g(%d), updated:LF(%d), "
          "GF(%d), ALF(%d), PROBS(%d)",
          key ? 1 : 0, (r.ref_used & VP8_LAST_FRAME) ? 1 : 0, (r.ref_used & VP8_GOLD_FRAME) ? 1 : 0,
          (r.ref_used & VP8_ALTR_FRAME) ? 1 : 0, static_cast<int>(l->since_key), static_cast<int>(l->since_golden),
          (r.ref_updates & VP8_LAST_FRAME) ? 1 : 0, (r.ref_updates & VP8_GOLD_FRAME) ? 1 : 0,
          (r.ref_updates & VP8_ALTR_FRAME) ? 1 : 0, (f.flags & VP8_EFLAG_NO_UPD_ENTROPY) ? 0 : 1);
}

// The INFO status line: the first frame only starts the clock; later on a key
// frame or every 2 s the rate measured since the last report.
void status_report(rvk3e_priv_t* p, const rvk3e_layer_t* l, int64_t end, bool key, size_t size) {
  if (!p->status_started) {
    p->status_started = 1;
    p->status_time = end;
    return;
  }
  if (!key && span(end, p->status_time) < kStatusInterval) return;
  const int64_t elapsed_ms = clamp64(span(end, p->status_time) / 10000);
  if (elapsed_ms <= 0) return;
  const double kbps = static_cast<double>(p->status_bytes) * 8000.0 / static_cast<double>(elapsed_ms) / 1000.0;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "The encoding status[AFTER]: resolution=%dx%d, target_bps=%d "
          "kbps[%.3f kbps], current bitstream_len = %zu, "
          "framerate=%.2f, num_of_frames[key=%lld,since_key=%u,curr=%u], "
          "rc_max_intra_bitrate_pct[%u] ",
          l->cfg.g_w, l->cfg.g_h, static_cast<int>(l->target_kbps), kbps, size,
          l->framerate > 0 ? l->framerate : config_framerate(l->cfg), static_cast<long long>(l->key_frames),
          l->since_key, l->frame_num, l->last_intra_pct);
  p->status_bytes = 0;
  p->status_time = end;
}

// Collects the layer's output of one encode call into the output buffer and
// the packet list: the quality packet (with PSNR output) and the frame packet.
vpx_codec_err_t collect_layer(rvk3e_priv_t* p, rvk3e_layer_t* l, const LayerFrame& f) {
  rvk2e_common_t* c = &p->common;
  const bool with_hdr = c->cfg.layer_header != 0;
  const size_t layer_start = 0;  // one layer per call: it starts the buffer
  const size_t hdr_sz = with_hdr ? RVK3_LAYER_HEADER_SIZE : 0;
  if (with_hdr) std::memset(p->cx_data + layer_start, 0, hdr_sz);
  size_t fill = layer_start + hdr_sz;
  bool have_frame = false, key = false, droppable = false, invisible = false, overflow = false;
  vpx_codec_iter_t it = nullptr;
  while (const vpx_codec_cx_pkt_t* in = vpx_codec_get_cx_data(&l->vpx, &it)) {
    if (in->kind != VPX_CODEC_CX_FRAME_PKT || in->data.frame.sz == 0) continue;
    const size_t sz = in->data.frame.sz;
    if (sz > p->cx_data_sz - fill) {
      overflow = true;
      continue;
    }
    std::memcpy(p->cx_data + fill, in->data.frame.buf, sz);
    fill += sz;
    have_frame = true;
    key = key || (in->data.frame.flags & VPX_FRAME_IS_KEY);
    droppable = droppable || (in->data.frame.flags & VPX_FRAME_IS_DROPPABLE);
    invisible = invisible || (in->data.frame.flags & VPX_FRAME_IS_INVISIBLE);
  }
  if (overflow) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Layer-ID[%d] frame dropped: %s", l->layer_id, kOutputTooSmall);
    return rvk2e_fail(c, VPX_CODEC_ERROR, kOutputTooSmall);
  }
  if (!have_frame) return VPX_CODEC_OK;
  if (key && f.tid != 0) {
    OSM_LOG_ASSERT("Only base t-layer can have keyframe");
    return VPX_CODEC_ERROR;
  }
  if (invisible) {
    OSM_LOG_ASSERT("Unsupported encoding option");
    return VPX_CODEC_ERROR;
  }
  const size_t size = fill - layer_start;
  const ReconInfo r = decode_own_frame(l, p->cx_data + layer_start + hdr_sz, size - hdr_sz);
  const bool golden = (r.ref_used & VP8_GOLD_FRAME) != 0;
  const bool altref = (r.ref_used & VP8_ALTR_FRAME) != 0;

  uint32_t pkt_flags = RVK_FRAME_PKT_MARK | RVK_FRAME_REF_LAST;
  if (key) pkt_flags |= RVK_FRAME_KEY;
  // libvpx also calls some frames that refresh the golden reference
  // droppable; the own decoder knows what the frame refreshed.
  if (droppable && (!r.decoded || r.ref_updates == 0)) pkt_flags |= RVK_FRAME_NO_REF_UPDATE;
  if (c->init_flags & VPX_CODEC_USE_OUTPUT_PARTITION) pkt_flags |= RVK_FRAME_PARTITIONS;
  if (golden) pkt_flags |= RVK_FRAME_REF_GOLDEN;
  if (altref) pkt_flags |= RVK_FRAME_REF_ALTREF;
  if (!(f.flags & VP8_EFLAG_NO_UPD_LAST)) pkt_flags |= RVK_FRAME_UPD_LAST;
  if (!(f.flags & VP8_EFLAG_NO_UPD_GF)) pkt_flags |= RVK_FRAME_UPD_GOLDEN;
  if (!(f.flags & VP8_EFLAG_NO_UPD_ARF)) pkt_flags |= RVK_FRAME_UPD_ALTREF;

  uint8_t* hdr = with_hdr ? p->cx_data + layer_start : nullptr;
  if (hdr) {
    // A size the 18-bit field cannot hold would put a corrupt header on the
    // wire: the frame is not handed out, and the caller can ask for a key
    // frame.
    if (size > RVK3_LAYER_SIZE_MAX) {
      OSM_LOG(OSM_LOG_MIN, kTag, "The size of bitstream over MAX size. size: %zu", size);
      return rvk2e_fail(c, VPX_CODEC_ERROR, "The size of bitstream over MAX size");
    }
    rvk3e_write_layer_hdr(hdr, l->layer_id, l->res_class - p->base_res_class, golden, static_cast<uint32_t>(size));
  }

  // Counters of the diagnostics and the rate-controller context.
  int q = 0;
  if (vpx_codec_control(&l->vpx, VP8E_GET_LAST_QUANTIZER, &q) == VPX_CODEC_OK) c->last_q = q;
  if (vpx_codec_control(&l->vpx, VP8E_GET_LAST_QUANTIZER_64, &q) == VPX_CODEC_OK) c->last_q64 = q;
  if (key) {
    l->key_frames++;
    l->since_key = 0;
  } else {
    l->since_key++;
    follow_quantizer(p, c->last_q64);
  }
  l->since_golden = (key || (r.ref_updates & VP8_GOLD_FRAME)) ? 0 : l->since_golden + 1;

  // The quality packet goes ahead of its frame. Both figures compare the
  // coded source with the picture a decoder shows: libvpx's own PSNR packets
  // measure frames that refresh no reference before their loop filter.
  if ((c->init_flags & VPX_CODEC_USE_PSNR)) {
    if (rvk_codec_cx_pkt_t* qp = add_pkt(p, VPX_CODEC_PSNR_PKT)) {
      rvk_codec_psnr_pkt_t& qr = qp->data.psnr;
      if ((l->qtools & RVK_QUALITY_PSNR) && f.src && l->recon_img) {
        frame_psnr(f.src, l->recon_img, &qr);
        qr.valid |= RVK_QUALITY_PSNR;
      }
      if ((l->qtools & RVK_QUALITY_SSIM) && f.src && l->recon_img) {
        qr.ssim = frame_ssim(f.src, l->recon_img);
        qr.valid |= RVK_QUALITY_SSIM;
      }
    }
  }
  rvk_codec_cx_pkt_t fp{};
  fp.kind = VPX_CODEC_CUSTOM_PKT;
  rvk_codec_frame_pkt_t& fr = fp.data.rvk;
  fr.layer_cnt = 1;
  fr.layers[0].spatial_id = static_cast<uint32_t>(l->layer_id);
  fr.layers[0].temporal_id = static_cast<uint32_t>(f.tid);
  fr.layers[0].independent = 1;
  fr.layers[0].size = size;
  fr.res_class = static_cast<uint32_t>(l->res_class);
  fr.buf = p->cx_data + layer_start;
  fr.sz = size;
  fr.pts = from_ticks(f.start, l->cfg.g_timebase);
  fr.duration = static_cast<uint64_t>(from_ticks(span(f.end, f.start), l->cfg.g_timebase));
  fr.flags = pkt_flags;
  fr.partition_id = -1;
  if (rvk_codec_cx_pkt_t* out = add_pkt(p, VPX_CODEC_CUSTOM_PKT)) *out = fp;
  p->status_bytes += size;

  log_frame_diagnostics(p, l, f, size, hdr, key, r, pkt_flags);
  status_report(p, l, f.end, key, size);
  return VPX_CODEC_OK;
}

// Logs an input picture whose size is not the configured one; the layers are
// then scaled from it.
void validate_img(const rvk3e_priv_t* p, const vpx_image_t* img) {
  const rvk_codec_enc_cfg_t& cfg = p->common.cfg;
  if (img->d_w != cfg.g_w || img->d_h != cfg.g_h)
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Image size must match encoder init configuration size "
            "config[%dx%d] input[%dx%d]",
            cfg.g_w, cfg.g_h, img->d_w, img->d_h);
}

// Codes one layer's frame: temporal position and flags, the intra cap of a
// forced key frame, scaling, the VP8 encoder and the output.
vpx_codec_err_t encode_layer(rvk3e_priv_t* p, uint32_t idx, const vpx_image_t* img, vpx_codec_pts_t pts,
                             unsigned long duration, vpx_enc_frame_flags_t flags, unsigned long deadline, int64_t start,
                             int64_t end, bool valid) {
  rvk2e_common_t* c = &p->common;
  rvk3e_layer_t* l = &p->layers[idx];
  const bool force_kf = (flags & VPX_EFLAG_FORCE_KF) != 0;
  LayerFrame f{flags, force_kf ? 0 : l->temporal_id, start, end, nullptr};
  if (!force_kf && l->cfg.ts_periodicity > 1) {
    const uint32_t pos = pattern_position(l);
    f.tid = static_cast<int32_t>(l->cfg.ts_layer_id[pos]);
    f.flags = l->tl_flags[pos];
    if (l->active) {
      const vpx_codec_err_t res = vpx_codec_control(&l->vpx, VP8E_SET_TEMPORAL_LAYER_ID, f.tid);
      if (res != VPX_CODEC_OK) return rvk2e_keep_vpx_detail(c, res, &l->vpx);
    }
    l->temporal_id = f.tid;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "Idx[%d] Layer-ID[%d] flags[%0lx]", static_cast<int>(idx), l->layer_id,
          static_cast<unsigned long>(f.flags));
  if (!valid || !l->active) return VPX_CODEC_OK;
  if (flags_conflict(f.flags)) return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, kConflictingFlags);

  if (img) follow_framerate(l, start, end);
  // A forced key frame may take at most this share of the frame budget.
  const uint32_t intra_pct = p->vp8_cfg.rc_max_intra_bitrate_pct;
  bool capped = false;
  if (force_kf && intra_pct != 0) {
    const double fr = l->framerate > 0 ? l->framerate : config_framerate(l->cfg);
    const double by_rate = std::floor(std::min(fr * 40, 4294967295.0));
    const uint32_t cap = std::min(intra_pct, std::max(400u, static_cast<uint32_t>(by_rate)));
    OSM_LOG(OSM_LOG_DBG, kTag, "Determined max_intra_bitrate_pct=%d[%.2f]", static_cast<int>(cap), fr);
    if (cap != l->last_intra_pct &&
        vpx_codec_control(&l->vpx, VP8E_SET_MAX_INTRA_BITRATE_PCT, static_cast<unsigned int>(cap)) == VPX_CODEC_OK) {
      l->last_intra_pct = cap;
      capped = true;
    }
  }

  // A picture of another size is scaled to the layer's size for this frame.
  vpx_image_t* scaled = nullptr;
  const vpx_image_t* src = img;
  if (img && (img->d_w != l->cfg.g_w || img->d_h != l->cfg.g_h)) {
    scaled = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, l->cfg.g_w, l->cfg.g_h, 32);
    if (!scaled) return rvk2e_fail(c, VPX_CODEC_MEM_ERROR, "Failed to allocate the scaled picture");
    const int sres = libyuv::I420Scale(
        img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U],
        img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], static_cast<int>(img->d_w), static_cast<int>(img->d_h),
        scaled->planes[VPX_PLANE_Y], scaled->stride[VPX_PLANE_Y], scaled->planes[VPX_PLANE_U],
        scaled->stride[VPX_PLANE_U], scaled->planes[VPX_PLANE_V], scaled->stride[VPX_PLANE_V],
        static_cast<int>(l->cfg.g_w), static_cast<int>(l->cfg.g_h), libyuv::kFilterLinear);
    if (sres != 0) {
      vpx_img_free(scaled);
      return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, "Failed to scale the input picture");
    }
    src = scaled;
  }
  f.src = src;

  l->last_flags = f.flags;
  vpx_codec_err_t res = rvk2e_keep_vpx_detail(c, vpx_codec_encode(&l->vpx, src, pts, duration, f.flags, deadline), &l->vpx);
  if (res == VPX_CODEC_OK && src) {
    l->frame_num++;
    l->pattern_cnt++;
  }
  if (res != VPX_CODEC_CORRUPT_FRAME) {
    const vpx_codec_err_t out = collect_layer(p, l, f);
    if (res == VPX_CODEC_OK) res = out;
  }
  if (capped) {
    // Back to the configured cap for the frames that follow.
    if (vpx_codec_control(&l->vpx, VP8E_SET_MAX_INTRA_BITRATE_PCT, static_cast<unsigned int>(intra_pct)) ==
        VPX_CODEC_OK)
      l->last_intra_pct = intra_pct;
  }
  if (scaled) vpx_img_free(scaled);
  return res;
}

// ---- controls ----

// RVK_SET_REFERENCE: only layers 1-3 take a reference, and none of them exists.
vpx_codec_err_t ctrl_set_reference(rvk_codec_priv_t*, va_list args) {
  vpx_ref_frame_t* ref = va_arg(args, vpx_ref_frame_t*);
  const int layer = va_arg(args, int);
  (void)ref;
  (void)layer;
  return VPX_CODEC_INVALID_PARAM;
}

// RVK_COPY_REFERENCE: one reference buffer of layer 0 into the caller's
// picture.
vpx_codec_err_t ctrl_copy_reference(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_priv_t* p = as_priv(pp);
  vpx_ref_frame_t* ref = va_arg(args, vpx_ref_frame_t*);
  const int layer = va_arg(args, int);
  if (!ref || layer != 0 || !p->layers[0].active) return VPX_CODEC_INVALID_PARAM;
  rvk3e_layer_t* l = &p->layers[0];
  if (!is_ref_type(ref->frame_type)) return VPX_CODEC_OK;  // names no buffer: nothing copied
  if (!rvk2e_ref_img_fits(l->cfg.g_w, l->cfg.g_h, &ref->img)) return rvk2e_fail(&p->common, VPX_CODEC_INVALID_PARAM, kBadRefDimensions);
  bool no_memory = false;
  const vpx_codec_err_t res = rvk_vp8_copy_reference(&l->vpx, ref, &no_memory);
  if (no_memory) return rvk2e_fail(&p->common, VPX_CODEC_MEM_ERROR, "Failed to allocate the reference copy");
  return rvk2e_keep_vpx_detail(&p->common, res, &l->vpx);
}

// RVK_GET_LAYER_FRAME: layer 0's newest reconstructed picture into the
// caller's.
vpx_codec_err_t ctrl_get_layer_frame(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_priv_t* p = as_priv(pp);
  vpx_image_t* img = va_arg(args, vpx_image_t*);
  const int layer = va_arg(args, int);
  if (!img || layer != 0 || !p->layers[0].active) return VPX_CODEC_INVALID_PARAM;
  const rvk3e_layer_t* l = &p->layers[0];
  if (!l->recon_img) return rvk2e_fail(&p->common, VPX_CODEC_ERROR, kNoFrameYet);
  // The frame buffer's size is the macroblock-aligned one.
  return rvk_copy_yuvconfig2image(l->recon_img, align16(l->recon_img->d_w), align16(l->recon_img->d_h), img);
}

vpx_codec_err_t rvk3e_set_qtools(rvk3e_priv_t* p, int qtools) {
  for (uint32_t i = 0; i < p->enc_cnt; ++i) {
    rvk3e_layer_t* l = &p->layers[i];
    if (!l->active) continue;
    l->qtools = static_cast<uint32_t>(qtools);
    OSM_LOG(OSM_LOG_INFO, kTag, "Set qtools %x", static_cast<unsigned>(qtools));
  }
  return VPX_CODEC_OK;
}

// A new total target: the temporal split is made again for it and handed to
// the running VP8 encoder (its pattern goes on). A target of 0 makes every
// encode call a no-op; the VP8 encoder gets the next nonzero one.
vpx_codec_err_t rvk3e_set_targetbr(rvk3e_priv_t* p, uint32_t kbps) {
  if (p->enc_cnt != 1) {
    OSM_LOG_ASSERT("Not yet support spatial layering mode");
    return VPX_CODEC_INVALID_PARAM;
  }
  p->common.cfg.rc_target_bitrate = kbps;
  rvk3e_layer_t* l = &p->layers[0];
  rvk3e_set_tlmode(l, p->tl_mode, kbps);
  l->target_kbps = kbps;
  OSM_LOG(OSM_LOG_DBG, kTag, "Changed codec targetbr %u kbps", kbps);
  if (l->active && kbps > 0) {
    const vpx_codec_err_t res = reapply_config(p, l);
    if (res != VPX_CODEC_OK)
      OSM_LOG(OSM_LOG_MIN, kTag, "Target bitrate %u kbps refused: %s", kbps,
              p->common.base.err_detail ? p->common.base.err_detail : vpx_codec_err_to_string(res));
  }
  const uint32_t n = std::min<uint32_t>(l->cfg.ts_number_layers, RVK3E_MAX_TLAYERS);
  for (uint32_t i = 0; i < n; ++i)
    OSM_LOG(OSM_LOG_DBG, kTag, "TL_%d : %u kbps", static_cast<int>(i), l->cfg.ts_target_bitrate[i]);
  return VPX_CODEC_OK;
}

// Switches between the two saved rate-controller contexts. The VP8 encoder's
// quality bounds start over from its configuration, which is handed to it
// again; the saved contexts hold the running quantizer statistics.
vpx_codec_err_t rvk3e_reset_brctrl(rvk3e_priv_t* p, int idx) {
  if (idx != 0 && idx != 1) {
    OSM_LOG_ASSERT("Invalid index. idx: %d, max: %d", idx, 2);
    return VPX_CODEC_INVALID_PARAM;
  }
  for (uint32_t i = 0; i < p->enc_cnt; ++i) {
    rvk3e_layer_t* l = &p->layers[i];
    if (l->active && p->common.cfg.rc_target_bitrate > 0) reapply_config(p, l);
  }
  if (idx == p->brctrl_idx) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Same index for bitrate controller context. Context not changed. "
            "idx: %d",
            idx);
    return VPX_CODEC_OK;
  }
  p->brctrl[p->brctrl_idx] = p->qstats;
  p->qstats = p->brctrl[idx];
  p->brctrl_idx = idx;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset bitrate controller.");
  return VPX_CODEC_OK;
}

vpx_codec_err_t ctrl_set_qtools(rvk_codec_priv_t* pp, va_list args) {
  return rvk3e_set_qtools(as_priv(pp), va_arg(args, int));
}

vpx_codec_err_t ctrl_set_targetbr(rvk_codec_priv_t* pp, va_list args) {
  return rvk3e_set_targetbr(as_priv(pp), va_arg(args, unsigned int));
}

vpx_codec_err_t ctrl_reset_brctrl(rvk_codec_priv_t* pp, va_list args) {
  return rvk3e_reset_brctrl(as_priv(pp), va_arg(args, int));
}

vpx_codec_err_t ctrl_cpu_used(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_priv_t* p = as_priv(pp);
  rvk2e_extracfg_t next = p->vp8_cfg;
  next.cpu_used = va_arg(args, int);
  return update_extracfg(p, &next, VP8E_SET_CPUUSED);
}

template <int Id>
vpx_codec_err_t ctrl_extracfg(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_priv_t* p = as_priv(pp);
  rvk2e_extracfg_t next = p->vp8_cfg;
  *extracfg_field(&next, Id) = static_cast<uint32_t>(va_arg(args, int));
  return update_extracfg(p, &next, Id);
}

constexpr rvk_codec_ctrl_fn_map_t kCtrls[] = {
    {RVK_SET_REFERENCE, &ctrl_set_reference},
    {RVK_COPY_REFERENCE, &ctrl_copy_reference},
    {RVK_GET_LAYER_FRAME, &ctrl_get_layer_frame},
    {RVKE_SET_QTOOLS, &ctrl_set_qtools},
    {RVKE_SET_TARGET_BITRATE, &ctrl_set_targetbr},
    {RVKE_RESET_BRCTRL, &ctrl_reset_brctrl},
    {VP8E_SET_CPUUSED, &ctrl_cpu_used},
    {VP8E_SET_ENABLEAUTOALTREF, &ctrl_extracfg<VP8E_SET_ENABLEAUTOALTREF>},
    {VP8E_SET_NOISE_SENSITIVITY, &ctrl_extracfg<VP8E_SET_NOISE_SENSITIVITY>},
    {VP8E_SET_SHARPNESS, &ctrl_extracfg<VP8E_SET_SHARPNESS>},
    {VP8E_SET_STATIC_THRESHOLD, &ctrl_extracfg<VP8E_SET_STATIC_THRESHOLD>},
    {VP8E_SET_TOKEN_PARTITIONS, &ctrl_extracfg<VP8E_SET_TOKEN_PARTITIONS>},
    {VP8E_GET_LAST_QUANTIZER, &rvk2e_get_last_quantizer},
    {VP8E_GET_LAST_QUANTIZER_64, &rvk2e_get_last_quantizer_64},
    {VP8E_SET_ARNR_MAXFRAMES, &ctrl_extracfg<VP8E_SET_ARNR_MAXFRAMES>},
    {VP8E_SET_ARNR_STRENGTH, &ctrl_extracfg<VP8E_SET_ARNR_STRENGTH>},
    {VP8E_SET_ARNR_TYPE, &ctrl_extracfg<VP8E_SET_ARNR_TYPE>},
    {VP8E_SET_TUNING, &ctrl_extracfg<VP8E_SET_TUNING>},
    {VP8E_SET_CQ_LEVEL, &ctrl_extracfg<VP8E_SET_CQ_LEVEL>},
    {VP8E_SET_MAX_INTRA_BITRATE_PCT, &ctrl_extracfg<VP8E_SET_MAX_INTRA_BITRATE_PCT>},
    {VP8E_SET_SCREEN_CONTENT_MODE, &ctrl_extracfg<VP8E_SET_SCREEN_CONTENT_MODE>},
    {VP8E_SET_GF_CBR_BOOST_PCT, &ctrl_extracfg<VP8E_SET_GF_CBR_BOOST_PCT>},
    {-1, nullptr},
};

// ---- entries ----

vpx_codec_err_t rvk3e_destroy(rvk_codec_priv_t* pp) {
  rvk3e_priv_t* p = as_priv(pp);
  if (!p) return VPX_CODEC_INVALID_PARAM;
  for (rvk3e_layer_t& l : p->layers) {
    if (l.active) vpx_codec_destroy(&l.vpx);
    if (l.recon_open) vpx_codec_destroy(&l.recon);
  }
  osm_mem_release(p->cx_data);
  osm_mem_release(p);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_encode(rvk_codec_priv_t* pp, const vpx_image_t* img, vpx_codec_pts_t pts, unsigned long duration,
                             vpx_enc_frame_flags_t flags, unsigned long deadline) {
  rvk3e_priv_t* p = as_priv(pp);
  rvk2e_common_t* c = &p->common;
  // Emptied first, so that a call that codes nothing never hands out the
  // previous call's packets again.
  p->pkt_cnt = 0;
  if (c->cfg.rc_target_bitrate == 0) return VPX_CODEC_OK;
  if (img) {
    if (!accepted_format(img->fmt)) return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, kBadImageFormat);
    validate_img(p, img);
  }
  // libvpx of this build knows the older names of the two layouts no more.
  vpx_image_t renamed;
  if (img && (img->fmt == kFmtVpxI420 || img->fmt == kFmtVpxYv12)) {
    renamed = *img;
    renamed.fmt = img->fmt == kFmtVpxI420 ? VPX_IMG_FMT_I420 : VPX_IMG_FMT_YV12;
    img = &renamed;
  }
  const char* text = check_config(&c->cfg, &p->vp8_cfg, true);
  vpx_codec_err_t res = text ? rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, text) : VPX_CODEC_OK;
  const int64_t start = to_ticks(pts, c->cfg.g_timebase);
  const int64_t end = to_ticks(static_cast<__int128>(pts) + duration, c->cfg.g_timebase);

  // Low-bitrate frame skipper: frames closer than the minimum spacing to the
  // last coded one give a skip packet only. A forced key frame is always coded
  // and makes the spacing wider for 600 ms after it. Frames are placed by
  // their end (pts + duration), the picture's own time: a caller may start a
  // picture where the last coded one ended and let it span the skipped time.
  rvk3e_layer_t* base = &p->layers[0];
  if (img && p->frame_skip && base->active && static_cast<uint64_t>(base->target_kbps) * 1000 < kSkipBelowBps) {
    const int64_t at = clamp64(static_cast<__int128>(pts) + duration);
    if (flags & VPX_EFLAG_FORCE_KF) {
      p->last_kf_pts = at;
      p->has_last_kf = 1;
    } else {
      int64_t min_spacing = 100;
      if (p->has_last_kf && span(at, p->last_kf_pts) + 17 < 600)
        min_spacing = 300 - static_cast<int64_t>(base->target_kbps);
      if (p->has_last_enc && span(at, p->last_enc_pts) + 17 < min_spacing) {
        if (rvk_codec_cx_pkt_t* pkt = add_pkt(p, VPX_CODEC_CUSTOM_PKT)) pkt->data.rvk.flags = RVK_FRAME_SKIP;
        return VPX_CODEC_OK;
      }
      p->last_enc_pts = at;
      p->has_last_enc = 1;
    }
  }

  for (uint32_t i = 0; i < p->enc_cnt; ++i) {
    const vpx_codec_err_t r = encode_layer(p, i, img, pts, duration, flags, deadline, start, end, res == VPX_CODEC_OK);
    if (r == VPX_CODEC_CORRUPT_FRAME) return r;
    if (res == VPX_CODEC_OK) res = r;
  }
  return res;
}

const rvk_codec_cx_pkt_t* rvk3e_get_cxdata(rvk_codec_priv_t* pp, vpx_codec_iter_t* iter) {
  rvk3e_priv_t* p = as_priv(pp);
  // *iter names the last packet taken; the walk goes on after it.
  const auto* last = static_cast<const rvk_codec_cx_pkt_t*>(*iter);
  uint32_t i = 0;
  if (last) {
    if (last < p->pkt_list || last >= p->pkt_list + RVK3E_PKT_LIST_SIZE) return nullptr;
    i = static_cast<uint32_t>(last - p->pkt_list) + 1;
  }
  if (i >= p->pkt_cnt) return nullptr;
  *iter = &p->pkt_list[i];
  return &p->pkt_list[i];
}

vpx_codec_err_t rvk3e_init(rvk_vpx_ctx_t* ctx) {
  if (ctx->priv) return VPX_CODEC_OK;
  const rvk_codec_enc_cfg_t* ucfg = ctx->config.enc;
  if (!ucfg) return VPX_CODEC_INVALID_PARAM;
  auto* p = static_cast<rvk3e_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk3e_priv_t)));
  if (!p) return VPX_CODEC_MEM_ERROR;
  rvk2e_common_t* c = &p->common;
  c->cfg = *ucfg;
  c->init_flags = ctx->init_flags;
  p->enc_cnt = std::max<uint32_t>(ucfg->ss_number_layers, 1);
  p->tl_mode = static_cast<int32_t>(ucfg->temporal_layering_mode);
  p->vp8_cfg = rvk2e_default_extracfg;
  // The worst case of one call: 3 bytes per configured pixel, at least 32 KiB
  // (sizes the check below refuses get the least).
  const rvk_codec_enc_cfg_t& cfg = c->cfg;
  p->cx_data_sz = 32768;
  if (cfg.g_w <= 16383 && cfg.g_h <= 16383)
    p->cx_data_sz = std::max<size_t>((static_cast<size_t>(cfg.g_w) * cfg.g_h * 3) & ~static_cast<size_t>(1), 32768);
  p->cx_data = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 16, p->cx_data_sz));
  if (!p->cx_data) {
    osm_mem_release(p);
    return VPX_CODEC_MEM_ERROR;
  }
  p->brctrl[0] = p->brctrl[1] = p->qstats = {static_cast<int32_t>(cfg.rc_max_quantizer), 0, 0};
  p->brctrl_idx = 0;
  ctx->priv = &c->base;
  ctx->config.enc = &c->cfg;
  p->frame_skip = cfg.frame_skip_enable != 0;

  if (p->enc_cnt != 1) {
    OSM_LOG_ASSERT("Not support spatial layering mode");
    return VPX_CODEC_INVALID_PARAM;
  }
  rvk3e_layer_t* base = &p->layers[0];
  base->layer_id = 0;
  base->res_class = rvk3_get_resolution_class_from_wxh(static_cast<int32_t>(cfg.g_w), static_cast<int32_t>(cfg.g_h));
  base->scale_shift = 0;
  base->target_kbps = cfg.rc_target_bitrate;
  p->base_res_class = base->res_class;

  vpx_codec_err_t res = VPX_CODEC_OK;
  for (uint32_t i = 0; i < p->enc_cnt && res == VPX_CODEC_OK; ++i) {
    rvk3e_layer_t* l = &p->layers[i];
    l->cfg = cfg;
    l->cfg.rc_target_bitrate = l->target_kbps;
    l->cfg.g_w = (cfg.g_w >> l->scale_shift) & ~1u;
    l->cfg.g_h = (cfg.g_h >> l->scale_shift) & ~1u;
    const char* text = check_config(&l->cfg, &p->vp8_cfg, false);
    if (text) {
      res = rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, text);
      break;
    }
    res = rvk3e_set_tlmode(l, p->tl_mode, l->target_kbps);
    if (res != VPX_CODEC_OK) break;
    build_vpx_cfg(p, l);
    // The quality figures are measured here, on the decoded frames.
    res = vpx_codec_enc_init(&l->vpx, vpx_codec_vp8_cx(), &l->vpx_cfg, c->init_flags & VPX_CODEC_USE_OUTPUT_PARTITION);
    if (res != VPX_CODEC_OK) {
      rvk2e_keep_vpx_detail(c, res, &l->vpx);
      break;
    }
    l->active = 1;
    res = apply_extracfg(p, l);
    if (res != VPX_CODEC_OK) break;
    const vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
    res = rvk2e_keep_vpx_detail(c, vpx_codec_dec_init(&l->recon, vpx_codec_vp8_dx(), &dcfg, 0), &l->recon);
    if (res != VPX_CODEC_OK) break;
    l->recon_open = 1;
    OSM_LOG(OSM_LOG_DBG, kTag, "Layer[%d], res(%d)[%dx%d], target_bitrate[%d kbps]", static_cast<int>(i), l->res_class,
            l->cfg.g_w, l->cfg.g_h, static_cast<int>(l->target_kbps));
    const double fr = config_framerate(l->cfg);
    for (uint32_t t = 0; t < RVK3E_MAX_TLAYERS; ++t) {
      const bool layered = l->cfg.ts_number_layers > 1;
      const uint32_t kbps = layered ? l->cfg.ts_target_bitrate[t] : (t == 0 ? l->target_kbps : 0);
      const uint32_t dec = layered && l->cfg.ts_rate_decimator[t] ? l->cfg.ts_rate_decimator[t] : 1;
      OSM_LOG(OSM_LOG_DBG, kTag, "layer_idx[%d], target_bitrate[%d], avg_byte_per_frame[%d]", static_cast<int>(t),
              log_int(kbps * 1000.0), log_int(kbps * 1000.0 / (fr / dec) / 8));
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag,
          "[%d] Completed to initialize encoders[%d], resolution[%dx%d], "
          "bitrate[%d], kf_max_dist[%d]",
          static_cast<int>(res), static_cast<int>(p->enc_cnt), cfg.g_w, cfg.g_h, cfg.rc_target_bitrate,
          cfg.kf_max_dist);
  return res;
}

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(320, 240, 1, VPX_CBR)},
};

}  // namespace

// ---- shared helpers ----

vpx_codec_err_t rvk_copy_yuvconfig2image(const vpx_image_t* src, uint32_t src_w, uint32_t src_h, vpx_image_t* dst) {
  if (!src || !dst) return VPX_CODEC_INVALID_PARAM;
  for (int i = 0; i < 3; ++i)
    if (!src->planes[i] || !dst->planes[i]) return VPX_CODEC_INVALID_PARAM;
  if (src_w != dst->d_w || src_h != dst->d_h)
    OSM_LOG(OSM_LOG_DBG, kCopyTag, "Not matched image to copy src[%dx%d], dst[%dx%d]", src_w, src_h, dst->d_w,
            dst->d_h);
  const uint32_t w = std::min(src_w, dst->d_w), h = std::min(src_h, dst->d_h);
  for (int pl = 0; pl < 3; ++pl) {
    const uint32_t pw = pl ? (w + 1) / 2 : w, ph = pl ? (h + 1) / 2 : h;
    for (uint32_t y = 0; y < ph; ++y)
      std::memcpy(dst->planes[pl] + static_cast<ptrdiff_t>(y) * dst->stride[pl],
                  src->planes[pl] + static_cast<ptrdiff_t>(y) * src->stride[pl], pw);
  }
  return VPX_CODEC_OK;
}

double rvk3e_psnr(uint64_t samples, uint64_t sse) {
  if (sse == 0) return 100.0;
  const double db = 10.0 * std::log10(static_cast<double>(samples) * 255.0 * 255.0 / static_cast<double>(sse));
  return std::min(db, 100.0);
}

double rvk3e_plane_ssim(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, uint32_t w, uint32_t h) {
  if (w < 8 || h < 8) return 1.0;
  constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
  constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  uint64_t windows = 0;
  for (uint32_t y = 0; y + 8 <= h; y += 4) {
    for (uint32_t x = 0; x + 8 <= w; x += 4) {
      uint32_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (uint32_t r = 0; r < 8; ++r) {
        const uint8_t* pa = a + static_cast<ptrdiff_t>(y + r) * a_stride + x;
        const uint8_t* pb = b + static_cast<ptrdiff_t>(y + r) * b_stride + x;
        for (uint32_t k = 0; k < 8; ++k) {
          const uint32_t va = pa[k], vb = pb[k];
          sa += va;
          sb += vb;
          saa += va * va;
          sbb += vb * vb;
          sab += va * vb;
        }
      }
      const double ma = sa / 64.0, mb = sb / 64.0;
      const double var_a = saa / 64.0 - ma * ma, var_b = sbb / 64.0 - mb * mb, cov = sab / 64.0 - ma * mb;
      sum += ((2 * ma * mb + kC1) * (2 * cov + kC2)) / ((ma * ma + mb * mb + kC1) * (var_a + var_b + kC2));
      ++windows;
    }
  }
  return sum / static_cast<double>(windows);
}

void rvk3e_write_layer_hdr(uint8_t* hdr, int32_t layer_id, int32_t scale_step, bool golden_used, uint32_t size) {
  hdr[0] = static_cast<uint8_t>(((layer_id & 3) << 6) | ((scale_step & 3) << 4) | RVK3_HDR_MARK |
                                (golden_used ? RVK3_HDR_GOLDEN_USED : 0) | (size & 3));
  hdr[1] = static_cast<uint8_t>((size >> 2) & 0xff);
  hdr[2] = static_cast<uint8_t>((size >> 10) & 0xff);
}

vpx_codec_err_t rvk3e_set_tlmode(rvk3e_layer_t* layer, int32_t mode, uint32_t kbps) {
  rvk_codec_enc_cfg_t& cfg = layer->cfg;
  cfg.rc_target_bitrate = kbps;
  if (mode < RVK3_TLMODE_NOLAYERING || mode > RVK3_TLMODE_022122 || mode == RVK3_TLMODE_AUTO) {
    OSM_LOG_ASSERT("Not implemented tl mode (%s)", rvk3_tlmode_to_str(mode));
    return VPX_CODEC_ERROR;
  }
  const uint32_t a = kbps;
  if (mode == RVK3_TLMODE_NOLAYERING) {
    cfg.ts_target_bitrate[0] = a;
  } else {
    const TlPattern& t = kPatterns[mode];
    cfg.ts_number_layers = t.layers;
    cfg.ts_periodicity = t.periodicity;
    std::memset(cfg.ts_layer_id, 0, sizeof(cfg.ts_layer_id));
    std::memset(cfg.ts_rate_decimator, 0, sizeof(cfg.ts_rate_decimator));
    std::memset(cfg.ts_target_bitrate, 0, sizeof(cfg.ts_target_bitrate));
    std::memset(layer->tl_flags, 0, sizeof(layer->tl_flags));
    for (uint32_t i = 0; i < t.periodicity; ++i) {
      cfg.ts_layer_id[i] = t.ids[i];
      layer->tl_flags[i] = t.flags[i];
    }
    for (uint32_t i = 0; i < 3; ++i) cfg.ts_rate_decimator[i] = t.decimators[i];
    switch (mode) {
      case RVK3_TLMODE_0101:
      case RVK3_TLMODE_011:
        cfg.ts_target_bitrate[0] = a / 2;
        cfg.ts_target_bitrate[1] = a;
        break;
      case RVK3_TLMODE_0212A:
        cfg.ts_target_bitrate[0] = a / 4;
        cfg.ts_target_bitrate[1] = 2 * a / 4;
        cfg.ts_target_bitrate[2] = a;
        break;
      case RVK3_TLMODE_0212B:
        cfg.ts_target_bitrate[0] = a / 4;
        cfg.ts_target_bitrate[1] = a / 4;
        cfg.ts_target_bitrate[2] = a;
        break;
      default:  // "022122"
        cfg.ts_target_bitrate[0] = static_cast<uint32_t>(0.3 * a);
        cfg.ts_target_bitrate[1] = static_cast<uint32_t>(0.5 * a);
        cfg.ts_target_bitrate[2] = a;
        break;
    }
    cfg.temporal_layering_mode = 1;
  }
  OSM_LOG(OSM_LOG_DBG, kTlModeTag, "ts_periodicity = %d, ts_number_layers = %d", static_cast<int>(cfg.ts_periodicity),
          static_cast<int>(cfg.ts_number_layers));
  if (cfg.ts_number_layers >= 5) {
    OSM_LOG_ASSERT("Too many layers");
    return VPX_CODEC_ERROR;
  }
  if (cfg.ts_periodicity >= RVK3E_MAX_PATTERN) {
    OSM_LOG_ASSERT("Too many periodicities");
    return VPX_CODEC_ERROR;
  }
  for (uint32_t i = 0; i < cfg.ts_periodicity; ++i) {
    const bool no_upd_last = (layer->tl_flags[i] & VP8_EFLAG_NO_UPD_LAST) != 0;
    const bool no_upd_entropy = (layer->tl_flags[i] & VP8_EFLAG_NO_UPD_ENTROPY) != 0;
    if (no_upd_last != no_upd_entropy) {
      OSM_LOG_ASSERT("Invalid set flags");
      return VPX_CODEC_ERROR;
    }
  }
  return VPX_CODEC_OK;
}

const char* rvk3_tlmode_to_str(int32_t mode) {
  switch (mode) {
    case RVK3_TLMODE_NOLAYERING: return "NOLAYERING";
    case RVK3_TLMODE_AUTO: return "AUTO";
    case RVK3_TLMODE_0101: return "0101";
    case RVK3_TLMODE_011: return "011";
    case RVK3_TLMODE_0212A: return "0212A";
    case RVK3_TLMODE_0212B: return "0212B";
    case RVK3_TLMODE_022122: return "022122";
    default: return "undef-tlmode-type";
  }
}

vpx_codec_err_t rvk3e_validate_config(const rvk_codec_enc_cfg_t* cfg, const rvk2e_extracfg_t* extra, bool final,
                                      const char** detail) {
  const char* text = check_config(cfg, extra, final);
  if (detail) *detail = text;
  return text ? VPX_CODEC_INVALID_PARAM : VPX_CODEC_OK;
}

const rvk_codec_iface_t rvk3_cx_iface = {
    "OdunaCorp RVK3 Encoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER | RVK_CODEC_CAP_PSNR | RVK_CODEC_CAP_OUTPUT_PARTITION,
    &rvk3e_init,
    &rvk3e_destroy,
    kCtrls,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, &rvk3e_encode, &rvk3e_get_cxdata, &rvk2e_set_config, nullptr, nullptr, &rvk2e_mr_get_mem_loc},
};
