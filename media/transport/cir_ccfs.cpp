#include "media/transport/cir_ccfs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/transport/cir_ccfs_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "CCFS";

float float_bits(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

double kbps(float bytes_per_s) { return static_cast<double>(bytes_per_s) * 8.0 / 1000.0; }

// Per-feedback working figures.
struct ccfs_metrics {
  int64_t period_start;  // ms, sender clock
  int64_t period_end;
  uint64_t sent_rxed_bytes;
  uint64_t rxed_bytes;
  uint64_t txed_bytes;
  uint64_t added_bytes;  // stays 0; printed in the status log
  uint32_t pkt_count;
  uint32_t lost_count;
  uint32_t reported_count;
  uint32_t wnd_pkt_count;
  uint32_t wnd_lost_count;
  float tx_rate;
  float rx_rate;
};

struct ccfs_event {
  uint32_t event;
  float qd_fraction;
  float br_fraction;
  float loss_ratio;
};

// A bit-rate-fraction window element ("br_fr_rec").
struct br_fr_rec {
  osm_obj_t obj;
  int64_t start;  // ms
  uint64_t txed_bytes;
  uint64_t rxed_bytes;
};

void plain_obj_release(void* p) { osm_mem_release(p); }

cir_ccfs_t* ccfs_of(cir_rc_sender_base_t* sb) { return reinterpret_cast<cir_ccfs_t*>(sb); }

cir_rc_pkt_rec_t* rec_of(osm_list_t* n) { return static_cast<cir_rc_pkt_rec_t*>(n->owner); }

template <typename Fn>
void for_each_strm(cir_ccfs_t* c, Fn&& fn) {
  const int32_t n = _rc_sender_base_strm_count(&c->base);
  for (int32_t i = 0; i < n; ++i) {
    cir_rc_sb_strm_ctx_t* ctx = _rc_sender_base_strm_at(&c->base, i);
    if (ctx) fn(ctx);
  }
}

uint32_t wnd_elem_count(const cir_ccfs_param_t& p, uint32_t life_ms) {
  return p.kCcfsDfltFbIntvMs ? life_ms / p.kCcfsDfltFbIntvMs + 1 : 1;
}

void ccfs_reset(cir_ccfs_t* c) {
  osm_mvwnd_release(c->br_fr_wnd);
  osm_array_release(c->br_fr_removed);
  osm_mvwnd_release(c->qdelay_wnd);
  osm_mvwnd_release(c->loss_wnd);
  osm_array_release(c->base_delay_buf);
  delete c->qdelay_elems;
  c->br_fr_wnd = nullptr;
  c->br_fr_removed = nullptr;
  c->qdelay_wnd = nullptr;
  c->qdelay_elems = nullptr;
  c->loss_wnd = nullptr;
  c->base_delay_buf = nullptr;
  c->loss_pkt_sum = c->loss_lost_sum = 0;
  c->br_fr_tx_sum = c->br_fr_rx_sum = 0;
  c->base_period_start = 0;
  c->base_period_min = 0;
  c->base_delay = 0;
  c->target_qdelay = 0;
  c->incr_count = 0;
  c->incr_start = 0;
  c->xqd_ma = 0;
  c->state = CIR_CCFS_STATE_DEFAULT;
  c->target_rate = 0;
  c->est_fwd_bw = 0;
  c->probing_start = 0;
  c->probing_start_loss = 0;
  c->saved_rate = 0;
  c->compete_time = 0;
  c->first_tx_time = 0;
}

void log_params(const cir_ccfs_param_t& p) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_log_mmsg_t msg;
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_ccfs_param_t", "Parameters");
#define U(f) osm_log_msg_add(&msg, #f "(osm_uint_t): %u", p.f)
#define F(f) osm_log_msg_add(&msg, #f "(osm_float_t): %f", static_cast<double>(p.f))
  U(kCcfsMinBwBitPerSec); U(kCcfsMaxBwBitPerSec); U(kCcfsInitBwBitPerSec); U(kCcfsProbingBitPerSecMax);
  F(kCcfsProbingBwRatio); U(kCcfsTargetQDelayMsMin); U(kCcfsTargetQDelayMsMax); U(kCcfsQIncrDetectorMinDurationMs);
  U(kCcfsProbingTimeoutMs); U(kCcfsTargetQDelayMs); U(kCcfsTrigCompQIncrTimeMs); U(kCcfsCompeteMaintainMs);
  F(kCcfsTrigStopCompQDFractMax); U(kCcfsBrFractionWindowTimeMs); U(kCcfsQDelayWindowTimeMs);
  U(kCcfsBaseDelayUpdateTimeMs); U(kCcfsBaseDelayBufferCount); U(kCcfsInitWaitToProbeMs); U(kCcfsTrigProbQDelayMax);
  F(kCcfsTrigProbBrFractMin); U(kCcfsTrigProbQMRangeMax); F(kCcfsTrigStopProbQDFractMin);
  F(kCcfsTrigStopProbBrFractMax); F(kCcfsTrigStopProbLossRatioMax); F(kCcfsCompTargetBrUpRate);
  F(kCcfsThroTargetBrRate); F(kCcfsCompBrCtrlIncrRate); F(kCcfsCompBrCtrlDecrRate); F(kCcfsFwdBwdRoom);
  F(kCcfsFwdBwdEstMAFactor); F(kCcfsTrigThroQDFractMin); F(kCcfsTrigThroBrFractMax); U(kCcfsTrigCompQMRangeMin);
  U(kCcfsTrigCompQDelayMin); U(kCcfsLossWindowTimeMs); U(kCcfsTrigThroQIncrMsMin);
  F(kCcfsRapidQIncrDetcQDelayRatio); F(kCcfsRapidQIncrQDelayMAFactor); F(kCcfsNormalQIncrQDelayMAFactor);
  F(kCcfsTrigProbLossRatioMax); F(kCcfsEstFwdBwAcceptFactor); F(kCcfsEstFwdBwQdFracMin);
  U(kCcfsCrossTrafficTargetQDelayMs); U(kCcfsCompeteTargetQDelayMs); F(kCcfsDfltEstBwIncrRate);
  F(kCcfsDfltEstBwDecrRate); F(kCcfsDfltBrCtrlIncrRate); F(kCcfsDfltBrCtrlDecrRate); F(kCcfsDfltBrCtrlQDFractLow);
  F(kCcfsDfltBrCtrlQDFractHi); U(kCcfsDfltFbIntvMs);
#undef U
#undef F
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

void ccfs_start(cir_rc_sender_base_t* sb, const void* params) {
  cir_ccfs_t* c = ccfs_of(sb);
  cir_ccfs_param_set_default(&c->param);
  if (params) memcpy(&c->param, params, sizeof(c->param));
  log_params(c->param);
  ccfs_reset(c);
  memset(&c->stat, 0, sizeof(c->stat));
  const cir_ccfs_param_t& p = c->param;
  osm_zone_t* zone = c->base.zone;
  c->br_fr_wnd = osm_mvwnd_create_with_options(zone, "br_fr_wnd", p.kCcfsBrFractionWindowTimeMs * OSM_NS_PER_MS,
                                               wnd_elem_count(p, p.kCcfsBrFractionWindowTimeMs));
  c->br_fr_removed = osm_array_create(zone);
  c->target_qdelay = static_cast<int32_t>(p.kCcfsTargetQDelayMs);
  c->qdelay_wnd = osm_mvwnd_create_with_options(zone, "qdelay_wnd", p.kCcfsQDelayWindowTimeMs * OSM_NS_PER_MS,
                                                wnd_elem_count(p, p.kCcfsQDelayWindowTimeMs));
  c->qdelay_elems = new (std::nothrow) std::deque<cir_ccfs_qd_rec_t*>();
  c->base_delay_buf = osm_array_create(zone);
  c->loss_wnd = osm_mvwnd_create_with_options(zone, "loss_wnd", p.kCcfsLossWindowTimeMs * OSM_NS_PER_MS,
                                              wnd_elem_count(p, p.kCcfsLossWindowTimeMs));
  c->state = CIR_CCFS_STATE_DEFAULT;
  c->est_fwd_bw = c->target_rate = static_cast<float>(p.kCcfsInitBwBitPerSec) * 0.125f;
}

void ccfs_stop(cir_rc_sender_base_t* sb) { ccfs_reset(ccfs_of(sb)); }

void ccfs_on_tx_packet(cir_rc_sender_base_t* sb, uint32_t, cir_rc_pkt_rec_t* rec) {
  cir_ccfs_t* c = ccfs_of(sb);
  if (c->first_tx_time == 0) c->first_tx_time = rec->tx_time;
}

bool validate_check(cir_ccfs_t* c, uint16_t fbm_seq) {
  bool found = false;
  for_each_strm(c, [&](cir_rc_sb_strm_ctx_t* ctx) {
    for (osm_list_t* n = ctx->fb_list.next; !found && n != &ctx->fb_list; n = n->next)
      if (rec_of(n)->rx_time != 0) found = true;
  });
  if (!found) OSM_LOG(OSM_LOG_MIN, kTag, "Couldn't find any packet metric, fbm_seq=%u", fbm_seq);
  return found;
}

// Maps the report's period onto the sender's clock through the received
// packet sent last.
void calc_period(cir_ccfs_t* c, const cir_rc_fb_info_t* info, ccfs_metrics* m) {
  cir_rc_pkt_rec_t* last = nullptr;
  for_each_strm(c, [&](cir_rc_sb_strm_ctx_t* ctx) {
    for (osm_list_t* n = ctx->fb_list.next; n != &ctx->fb_list; n = n->next) {
      cir_rc_pkt_rec_t* r = rec_of(n);
      if (r->rx_time != 0 && (!last || r->tx_time > last->tx_time)) last = r;
    }
  });
  if (!last) return;
  m->period_end = last->tx_time / OSM_NS_PER_MS + static_cast<uint32_t>(info->report_time - last->rx_time);
  m->period_start = m->period_end - static_cast<int64_t>(info->period);
}

void calc_bytes(cir_ccfs_t* c, ccfs_metrics* m) {
  const int64_t ps = m->period_start * OSM_NS_PER_MS;
  const int64_t pe = m->period_end * OSM_NS_PER_MS;
  auto in_period = [&](const cir_rc_pkt_rec_t* r) { return ps <= r->tx_time && r->tx_time <= pe; };
  for_each_strm(c, [&](cir_rc_sb_strm_ctx_t* ctx) {
    for (osm_list_t* n = ctx->fb_list.next; n != &ctx->fb_list; n = n->next) {
      cir_rc_pkt_rec_t* r = rec_of(n);
      const bool rx = r->rx_time != 0;
      m->reported_count += 1;
      if (rx) m->rxed_bytes += r->size;
      if (in_period(r)) {
        m->txed_bytes += r->size;
        if (rx) m->sent_rxed_bytes += r->size;
      }
      m->pkt_count += 1;
      if (!rx) m->lost_count += 1;
    }
    for (osm_list_t* n = ctx->tx_list.next; n != &ctx->tx_list; n = n->next) {
      cir_rc_pkt_rec_t* r = rec_of(n);
      if (!in_period(r)) break;
      m->txed_bytes += r->size;
    }
    // Packets the message's range skipped: the history above the marker.
    for (osm_list_t* n = ctx->hist_list.prev; n != &ctx->hist_list; n = n->prev) {
      cir_rc_pkt_rec_t* r = rec_of(n);
      if (r->xseq <= ctx->last_rpt_xseq) break;
      const bool rx = r->rx_time != 0;
      if (in_period(r)) {
        m->txed_bytes += r->size;
        if (rx) {
          m->rxed_bytes += r->size;
          m->sent_rxed_bytes += r->size;
        }
      }
      m->pkt_count += 1;
      if (!rx) m->lost_count += 1;
    }
  });
  if (m->period_end > m->period_start) {
    const float dur = static_cast<float>(m->period_end - m->period_start);
    m->tx_rate = static_cast<float>(m->txed_bytes) * 1000.0f / dur;
    m->rx_rate = static_cast<float>(m->rxed_bytes) * 1000.0f / dur;
  }
}

float update_loss_window(cir_ccfs_t* c, ccfs_metrics* m) {
  const int64_t t = m->period_start * OSM_NS_PER_MS;
  osm_array_t* expired = osm_array_create(nullptr);
  const int64_t packed = (static_cast<int64_t>(m->pkt_count) << 32) | m->lost_count;
  if (osm_mvwnd_val_update(c->loss_wnd, &t, packed, expired)) {
    c->loss_pkt_sum += m->pkt_count;
    c->loss_lost_sum += m->lost_count;
  }
  const int32_t n = static_cast<int32_t>(osm_array_get_count(expired));
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t v = static_cast<uint64_t>(osm_array_val_get(expired, i));
    c->loss_pkt_sum -= v >> 32;
    c->loss_lost_sum -= v & 0xFFFFFFFFu;
  }
  osm_array_release(expired);
  m->wnd_pkt_count = static_cast<uint32_t>(c->loss_pkt_sum);
  m->wnd_lost_count = static_cast<uint32_t>(c->loss_lost_sum);
  return m->wnd_pkt_count ? static_cast<float>(m->wnd_lost_count) / static_cast<float>(m->wnd_pkt_count) : 0.0f;
}

int32_t update_and_get_base_delay(cir_ccfs_t* c, int32_t delay, int64_t now) {
  bool opened = false;
  if (c->base_period_start == 0) {
    c->base_period_start = static_cast<uint64_t>(now);
    c->base_period_min = delay;
    opened = true;
  } else if (delay < c->base_period_min) {
    c->base_period_min = delay;
  }
  if ((now - static_cast<int64_t>(c->base_period_start)) / OSM_NS_PER_MS >=
      static_cast<int64_t>(c->param.kCcfsBaseDelayUpdateTimeMs)) {
    osm_array_val_add(c->base_delay_buf, c->base_period_min);
    while (osm_array_get_count(c->base_delay_buf) > c->param.kCcfsBaseDelayBufferCount)
      osm_array_val_del(c->base_delay_buf, 0);
    c->base_period_start = 0;
  } else if (!opened) {
    return std::min(c->base_delay, c->base_period_min);
  }
  int32_t m = c->base_period_min;
  const int32_t n = static_cast<int32_t>(osm_array_get_count(c->base_delay_buf));
  for (int32_t i = 0; i < n; ++i) m = std::min(m, static_cast<int32_t>(osm_array_val_get(c->base_delay_buf, i)));
  if (m != c->base_delay) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Update base delay: %d->%d (latest:%d, cnt:%zu)", c->base_delay, m,
            c->base_period_min, static_cast<size_t>(n));
    c->base_delay = m;
  }
  return std::min(c->base_delay, c->base_period_min);
}

void qd_rec_release(void* p) { osm_mem_release(p); }

cir_ccfs_qd_rec_t* calc_qdelay(cir_ccfs_t* c, const ccfs_metrics* m, int64_t now) {
  auto* rec = static_cast<cir_ccfs_qd_rec_t*>(osm_mem_calloc(c->base.zone, 8, 1, sizeof(cir_ccfs_qd_rec_t)));
  if (!rec) return nullptr;
  osm_obj_init(rec, "qd_rec", qd_rec_release, rec);
  const int64_t t = m->period_end * OSM_NS_PER_MS;
  osm_array_t* expired = osm_array_create(nullptr);
  osm_mvwnd_update(c->qdelay_wnd, &t, expired);
  for (uint64_t i = osm_array_get_count(expired); i > 0 && !c->qdelay_elems->empty(); --i)
    c->qdelay_elems->pop_front();
  osm_array_clear(expired);
  int32_t wmin = 10000;
  int32_t wmax = -1;
  for (cir_ccfs_qd_rec_t* e : *c->qdelay_elems) {
    wmin = std::min(wmin, e->cur_qd);
    wmax = std::max(wmax, e->cur_qd);
  }
  if (m->rxed_bytes == 0) {
    rec->cur_qd = wmin;
  } else {
    int32_t cur = 9000;
    for_each_strm(c, [&](cir_rc_sb_strm_ctx_t* ctx) {
      for (osm_list_t* n = ctx->fb_list.next; n != &ctx->fb_list; n = n->next) {
        cir_rc_pkt_rec_t* r = rec_of(n);
        if (r->rx_time == 0) continue;
        const int32_t delay = static_cast<int32_t>(r->rx_time - static_cast<uint32_t>(r->tx_time / OSM_NS_PER_MS));
        const int32_t base = update_and_get_base_delay(c, delay, now);
        // Millisecond clocks of the two ends: the difference is taken modulo
        // 2^32 like the clocks themselves (a peer's clock can be anywhere).
        cur = std::min(cur, static_cast<int32_t>(static_cast<uint32_t>(delay) - static_cast<uint32_t>(base)));
      }
    });
    rec->cur_qd = cur;
    wmin = std::min(wmin, cur);
    wmax = std::max(wmax, cur);
    if (osm_mvwnd_obj_update(c->qdelay_wnd, &t, rec, expired)) c->qdelay_elems->push_back(rec);
    for (uint64_t i = osm_array_get_count(expired); i > 0 && !c->qdelay_elems->empty(); --i)
      c->qdelay_elems->pop_front();
  }
  osm_array_release(expired);
  rec->wnd_min_qd = wmin;
  rec->wnd_range = static_cast<uint32_t>(wmax) - static_cast<uint32_t>(wmin);
  return rec;
}

float update_br_fraction_window(cir_ccfs_t* c, const ccfs_metrics* m) {
  auto* e = static_cast<br_fr_rec*>(osm_mem_calloc(c->base.zone, 8, 1, sizeof(br_fr_rec)));
  if (e) {
    osm_obj_init(e, "br_fr_rec", plain_obj_release, e);
    e->start = m->period_start;
    e->txed_bytes = m->txed_bytes;
    e->rxed_bytes = m->rxed_bytes;
    const int64_t t = m->period_start * OSM_NS_PER_MS;
    if (osm_mvwnd_obj_update(c->br_fr_wnd, &t, e, c->br_fr_removed)) {
      c->br_fr_tx_sum += e->txed_bytes;
      c->br_fr_rx_sum += e->rxed_bytes;
    } else {
      OSM_LOG(OSM_LOG_MIN, kTag, "Couldn't be added into br fraction wnd");
    }
    osm_obj_release(e, kTag, "--", __LINE__);  // the window holds its own reference
  }
  const int32_t n = static_cast<int32_t>(osm_array_get_count(c->br_fr_removed));
  for (int32_t i = 0; i < n; ++i) {
    auto* r = static_cast<br_fr_rec*>(osm_array_obj_get(c->br_fr_removed, i));
    if (!r) continue;
    c->br_fr_tx_sum -= r->txed_bytes;
    c->br_fr_rx_sum -= r->rxed_bytes;
  }
  osm_array_clear(c->br_fr_removed);
  return static_cast<float>(static_cast<double>(c->br_fr_rx_sum) / static_cast<double>(c->br_fr_tx_sum));
}

float clamp_rate(const cir_ccfs_param_t& p, float x) {
  const float lo = static_cast<float>(p.kCcfsMinBwBitPerSec) * 0.125f;
  const float hi = static_cast<float>(p.kCcfsMaxBwBitPerSec) * 0.125f;
  if (x < lo) return lo;
  if (x > hi) return hi;
  if (x != x) return lo;  // NaN never becomes a rate
  return x;
}

// A cycle that sent less than this share of the estimate is the sender's
// own limit, not the link's.
constexpr float kAppLimitedShare = 0.8f;

// An overrun link: the receiver got less than this share of what was sent
// in the bit-rate-fraction window, and both the cycle and the loss window
// lost at least this share of their packets. The link then carries about
// what arrived, and the estimate takes the measured rate with this weight
// of the old one: the usual weight (0.9 a cycle, 200 ms) needs about three
// seconds to come down from a start or a narrowing above the link, seconds
// of a full queue that drops parts of every picture. Jitter alone moves
// bytes between the windows and can dip the share under its bound; random
// loss of a few percent stays under the loss bound in the window.
constexpr float kOverrunBrFraction = 0.8f;
constexpr float kOverrunLossRatio = 0.1f;
constexpr float kOverrunMaFactor = 0.5f;

bool overrun(const ccfs_metrics* m, float br_fraction) {
  return m->txed_bytes > m->sent_rxed_bytes && br_fraction < kOverrunBrFraction && m->pkt_count > 0 &&
         m->wnd_pkt_count > 0 &&
         static_cast<float>(m->lost_count) >= kOverrunLossRatio * static_cast<float>(m->pkt_count) &&
         static_cast<float>(m->wnd_lost_count) >= kOverrunLossRatio * static_cast<float>(m->wnd_pkt_count);
}

void set_fwd_bw(cir_ccfs_t* c, float candidate, float ma) {
  const float v = clamp_rate(c->param, (1.0f - ma) * candidate + ma * c->est_fwd_bw);
  if (v == c->est_fwd_bw) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Update FwdBw: %f-->%f input:%f", kbps(c->est_fwd_bw), kbps(v), kbps(candidate));
  c->est_fwd_bw = v;
}

float update_fwd_bw_by_rx_rate(cir_ccfs_t* c, const ccfs_metrics* m, int32_t cur_qd, float br_fraction) {
  if (c->state == CIR_CCFS_STATE_THROTTLED) return 0.0f;
  const cir_ccfs_param_t& p = c->param;
  float accept = p.kCcfsEstFwdBwAcceptFactor;
  if (c->state == CIR_CCFS_STATE_PROBING) accept += p.kCcfsProbingBwRatio;
  const float candidate = (1.0f - p.kCcfsFwdBwdRoom) * m->rx_rate;
  // A sender well under the estimate (an encoder below its target, a
  // paused stream) receives less back than the link carries: that lowers
  // the estimate only where the link shows it is full, a packet lost in the
  // cycle or a queue at its target delay. Following such a rate down would
  // leave the estimate far under a link that is still there.
  const bool congested = m->lost_count > 0 || cur_qd >= c->target_qdelay;
  const bool app_limited = m->tx_rate < kAppLimitedShare * c->est_fwd_bw;
  bool apply = (m->txed_bytes > m->sent_rxed_bytes && c->est_fwd_bw * accept > candidate &&
                (candidate >= c->est_fwd_bw || congested || !app_limited)) ||
               (m->txed_bytes == m->sent_rxed_bytes && m->rx_rate > c->target_rate && cur_qd < c->target_qdelay);
  if (apply && c->state == CIR_CCFS_STATE_COMPETING) apply = candidate > c->est_fwd_bw && m->lost_count == 0;
  if (!apply) return 0.0f;
  const float old = c->est_fwd_bw;
  const bool fast = candidate < old && overrun(m, br_fraction);
  set_fwd_bw(c, candidate, fast ? kOverrunMaFactor : p.kCcfsFwdBwdEstMAFactor);
  return c->est_fwd_bw - old;
}

uint64_t get_increasing_qtime(cir_ccfs_t* c, int32_t qd, int64_t t) {
  const cir_ccfs_param_t& p = c->param;
  const uint64_t qd64 = static_cast<uint64_t>(static_cast<int64_t>(qd));
  if (qd <= c->target_qdelay || c->xqd_ma >= qd64) {
    c->xqd_ma = qd64;
    c->incr_count = 0;
    c->incr_start = 0;
    return 0;
  }
  if (c->incr_count++ == 0) c->incr_start = static_cast<uint64_t>(t);
  if (c->xqd_ma == 0) {
    c->xqd_ma = qd64;
  } else {
    const uint64_t rapid = static_cast<uint64_t>(p.kCcfsRapidQIncrDetcQDelayRatio * static_cast<float>(c->xqd_ma));
    const float f = rapid < qd64 ? p.kCcfsRapidQIncrQDelayMAFactor : p.kCcfsNormalQIncrQDelayMAFactor;
    c->xqd_ma = static_cast<uint64_t>((1.0 - static_cast<double>(f)) * static_cast<double>(c->xqd_ma) +
                                      static_cast<double>(f) * static_cast<double>(qd));
  }
  if (static_cast<uint64_t>(t) < c->incr_start) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Couldn't calculate increasing time (overflow), period=%lld, incrStart=%lld",
            static_cast<long long>(t), static_cast<long long>(c->incr_start));
    return 0;
  }
  const uint64_t dur = static_cast<uint64_t>(t) - c->incr_start;
  if (dur < p.kCcfsQIncrDetectorMinDurationMs) return 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Increasing Set: %lld ~ %llu : %llums incrCount=%u", static_cast<long long>(c->incr_start),
          static_cast<unsigned long long>(t), static_cast<unsigned long long>(dur), c->incr_count);
  return dur;
}

ccfs_event check_event(cir_ccfs_t* c, const ccfs_metrics* m, const cir_ccfs_qd_rec_t* qd, float br_fraction,
                       float loss_ratio, int64_t now) {
  const cir_ccfs_param_t& p = c->param;
  ccfs_event ev{CIR_CCFS_NOTHING, 1.0f, br_fraction, loss_ratio};
  const uint64_t incr = get_increasing_qtime(c, qd->cur_qd, m->period_end);
  if (c->est_fwd_bw == 0.0f) return ev;
  ev.qd_fraction = static_cast<float>(qd->cur_qd) / static_cast<float>(c->target_qdelay);
  const uint32_t cur_qd_u = static_cast<uint32_t>(qd->cur_qd);
  const uint32_t range = qd->wnd_range;
  if (c->state == CIR_CCFS_STATE_THROTTLED && ev.qd_fraction < p.kCcfsTrigStopCompQDFractMax) {
    ev.event = CIR_CCFS_RESOLVE_THROTTLE;
  } else if (incr > p.kCcfsTrigThroQIncrMsMin && ev.qd_fraction >= p.kCcfsTrigThroQDFractMin &&
             br_fraction < p.kCcfsTrigThroBrFractMax) {
    ev.event = CIR_CCFS_DETECT_THROTTLE;
  } else if (incr > p.kCcfsTrigCompQIncrTimeMs && (range > p.kCcfsTrigCompQMRangeMin || cur_qd_u > p.kCcfsTrigCompQDelayMin)) {
    ev.event = CIR_CCFS_START_COMPETE;
  } else if (c->state == CIR_CCFS_STATE_COMPETING &&
             (m->period_end * OSM_NS_PER_MS - c->compete_time) / OSM_NS_PER_MS >
                 static_cast<int64_t>(p.kCcfsCompeteMaintainMs) &&
             cur_qd_u < static_cast<uint32_t>(c->target_qdelay) - p.kCcfsCrossTrafficTargetQDelayMs &&
             range < static_cast<uint32_t>(c->target_qdelay) - p.kCcfsCrossTrafficTargetQDelayMs) {
    ev.event = CIR_CCFS_STOP_COMPETE;
  } else if (c->state != CIR_CCFS_STATE_PROBING) {
    if ((now - c->first_tx_time) / OSM_NS_PER_MS > static_cast<int64_t>(p.kCcfsInitWaitToProbeMs) &&
        cur_qd_u < p.kCcfsTrigProbQDelayMax && range < p.kCcfsTrigProbQMRangeMax &&
        br_fraction >= p.kCcfsTrigProbBrFractMin && loss_ratio < p.kCcfsTrigProbLossRatioMax)
      ev.event = CIR_CCFS_START_PROBING;
  } else if (incr != 0 || ev.qd_fraction > p.kCcfsTrigStopProbQDFractMin || br_fraction < p.kCcfsTrigStopProbBrFractMax ||
             (loss_ratio > c->probing_start_loss * 1.1f && loss_ratio > p.kCcfsTrigStopProbLossRatioMax)) {
    ev.event = CIR_CCFS_STOP_PROBING;
  }
  return ev;
}

void update_send_rate(cir_ccfs_t* c, float x) {
  const float v = clamp_rate(c->param, x);
  if (v == c->target_rate) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Target: %f->%f estFwdBw=%f", kbps(c->target_rate), kbps(v), kbps(c->est_fwd_bw));
  c->target_rate = v;
}

void update_target_qdelay(cir_ccfs_t* c, uint32_t v) {
  v = std::clamp(v, c->param.kCcfsTargetQDelayMsMin, std::max(c->param.kCcfsTargetQDelayMsMin, c->param.kCcfsTargetQDelayMsMax));
  if (static_cast<int32_t>(v) == c->target_qdelay) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Update TargetQDelay: %d->%d", c->target_qdelay, static_cast<int32_t>(v));
  c->target_qdelay = static_cast<int32_t>(v);
}

// ---- the action handlers, one per cell of the state x action table ----

void default_rate_control(cir_ccfs_t* c, const ccfs_event& ev, int64_t) {
  const cir_ccfs_param_t& p = c->param;
  if (c->target_rate < c->est_fwd_bw * p.kCcfsDfltEstBwDecrRate)
    update_send_rate(c, c->est_fwd_bw * p.kCcfsDfltEstBwDecrRate);
  else if (c->target_rate > c->est_fwd_bw * p.kCcfsDfltEstBwIncrRate)
    update_send_rate(c, c->est_fwd_bw * p.kCcfsDfltEstBwIncrRate);
  if (ev.qd_fraction < p.kCcfsDfltBrCtrlQDFractLow && c->target_rate < c->est_fwd_bw)
    update_send_rate(c, c->target_rate * p.kCcfsDfltBrCtrlIncrRate);
  else if (ev.qd_fraction > p.kCcfsDfltBrCtrlQDFractHi)
    update_send_rate(c, c->target_rate * p.kCcfsDfltBrCtrlDecrRate);
}

void enter_competing(cir_ccfs_t* c, const ccfs_event&, int64_t now) {
  update_send_rate(c, c->est_fwd_bw * c->param.kCcfsCompTargetBrUpRate);
  c->state = CIR_CCFS_STATE_COMPETING;
  update_target_qdelay(c, c->param.kCcfsCompeteTargetQDelayMs);
  c->compete_time = now;
}

void enter_probing(cir_ccfs_t* c, const ccfs_event& ev, int64_t now) {
  const float inc = std::min(c->est_fwd_bw * c->param.kCcfsProbingBwRatio,
                             static_cast<float>(c->param.kCcfsProbingBitPerSecMax) * 0.125f);
  OSM_LOG(OSM_LOG_INFO, kTag, "Probing to bw=%fkbps (estm=%fkbps), loss_ratio=%f", kbps(inc), kbps(c->est_fwd_bw),
          static_cast<double>(ev.loss_ratio));
  update_send_rate(c, c->est_fwd_bw + inc);
  c->probing_start = now;
  c->probing_start_loss = ev.loss_ratio;
  c->state = CIR_CCFS_STATE_PROBING;
}

void enter_throttled(cir_ccfs_t* c, const ccfs_event&, int64_t) {
  update_send_rate(c, c->est_fwd_bw * c->param.kCcfsThroTargetBrRate);
  c->saved_rate = c->est_fwd_bw;
  c->state = CIR_CCFS_STATE_THROTTLED;
}

void competing_hold(cir_ccfs_t* c, const ccfs_event&, int64_t) {
  update_send_rate(c, c->est_fwd_bw * c->param.kCcfsCompTargetBrUpRate);
}

void competing_restart(cir_ccfs_t* c, const ccfs_event&, int64_t now) { c->compete_time = now; }

void leave_competing(cir_ccfs_t* c, const ccfs_event&, int64_t) {
  update_target_qdelay(c, c->param.kCcfsTargetQDelayMs);
  c->compete_time = 0;
  c->state = CIR_CCFS_STATE_DEFAULT;
}

void probing_timeout(cir_ccfs_t* c, const ccfs_event&, int64_t now) {
  if (now > c->probing_start + static_cast<int64_t>(c->param.kCcfsProbingTimeoutMs) * OSM_NS_PER_MS)
    c->state = CIR_CCFS_STATE_DEFAULT;
}

void end_probing(cir_ccfs_t* c, const ccfs_event&, int64_t) {
  c->state = CIR_CCFS_STATE_DEFAULT;
  update_send_rate(c, c->est_fwd_bw);
}

void throttled_save(cir_ccfs_t* c, const ccfs_event&, int64_t) { c->saved_rate = c->est_fwd_bw; }

void resolve_throttle(cir_ccfs_t* c, const ccfs_event&, int64_t) {
  update_send_rate(c, c->saved_rate);
  c->state = CIR_CCFS_STATE_DEFAULT;
}

typedef void (*ccfs_handler_fn)(cir_ccfs_t* c, const ccfs_event& ev, int64_t now);

// Indexed by (state, action); null cells do nothing.
const ccfs_handler_fn kHandlers[4][7] = {
    // NOTHING, START_COMPETE, START_PROBING, DETECT_THROTTLE, STOP_COMPETE, STOP_PROBING, RESOLVE_THROTTLE
    {default_rate_control, enter_competing, enter_probing, enter_throttled, nullptr, nullptr, nullptr},
    {competing_hold, competing_restart, nullptr, enter_throttled, leave_competing, nullptr, nullptr},
    {probing_timeout, enter_competing, nullptr, enter_throttled, nullptr, end_probing, nullptr},
    {nullptr, enter_competing, nullptr, throttled_save, nullptr, nullptr, resolve_throttle},
};

void log_status(cir_ccfs_t* c, const cir_rc_fb_info_t* info, const ccfs_metrics& m, const cir_ccfs_qd_rec_t* qd,
                const ccfs_event& ev, float loss_ratio) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_log_mmsg_t msg;
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg,
                  "[CCFS.ST] Seq=%u Dur=%llums (%llu~%llu) Txed=%llu(%u/%u) Rxed=%llu(%u) SentRxed=%llu Added=%llu "
                  "Loss=%.2f (%u/%u)",
                  info->fbm_seq, static_cast<unsigned long long>(m.period_end - m.period_start),
                  static_cast<unsigned long long>(m.period_start), static_cast<unsigned long long>(m.period_end),
                  static_cast<unsigned long long>(m.txed_bytes), m.pkt_count, m.lost_count,
                  static_cast<unsigned long long>(m.rxed_bytes), m.reported_count,
                  static_cast<unsigned long long>(m.sent_rxed_bytes), static_cast<unsigned long long>(m.added_bytes),
                  static_cast<double>(loss_ratio), m.wnd_lost_count, m.wnd_pkt_count);
  osm_log_msg_add(&msg,
                  "          wndMinQD=%d wndMinQR=%u latestQD=%d QDSmplCnt=%d intQD=%u currXQD=%d MA(XQD)=%.2f tarQD=%u "
                  "QdFr=%.2f incMs=%llu",
                  qd->wnd_min_qd, qd->wnd_range, qd->cur_qd, static_cast<int>(osm_mvwnd_get_count(c->qdelay_wnd)), 0u,
                  0, 0.0, static_cast<unsigned>(c->target_qdelay), static_cast<double>(ev.qd_fraction), 0ull);
  osm_log_msg_add(&msg,
                  "          Status=%s Evt=%s Txed=%.2f Rxed=%.2f BrFr=%.2f (%llu/%llu) BrSmplCnt=%d EstBps=%.2f "
                  "TarBps=%.2f Topo=%.2f xqFr=%.2f",
                  cir_ccfs_state_name(c->state), cir_ccfs_ctrl_send_name(ev.event), kbps(m.tx_rate), kbps(m.rx_rate),
                  static_cast<double>(ev.br_fraction), static_cast<unsigned long long>(c->br_fr_rx_sum),
                  static_cast<unsigned long long>(c->br_fr_tx_sum), static_cast<int>(osm_mvwnd_get_count(c->br_fr_wnd)),
                  kbps(c->est_fwd_bw), kbps(c->target_rate), 0.0, 0.0);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

void fill_result(cir_ccfs_t* c, cir_ccfs_fb_result_t* out, uint8_t changed, double loss) {
  if (!out) return;
  out->state = c->state;
  out->changed = changed;
  out->target_bps = static_cast<uint32_t>(c->target_rate * 8.0f);
  out->est_bps = static_cast<uint32_t>(c->est_fwd_bw * 8.0f);
  out->qdelay_ms = c->last_qdelay;
  out->loss_ratio = loss;
}

bool ccfs_on_feedback(cir_rc_sender_base_t* sb, const cir_rc_fb_info_t* info, int64_t now, void* result) {
  cir_ccfs_t* c = ccfs_of(sb);
  auto* out = static_cast<cir_ccfs_fb_result_t*>(result);
  if (!c->qdelay_wnd || !c->qdelay_elems || !c->loss_wnd || !c->br_fr_wnd || !validate_check(c, info->fbm_seq)) {
    fill_result(c, out, 0, 0.0);
    return false;
  }
  ccfs_metrics m{};
  calc_period(c, info, &m);
  calc_bytes(c, &m);
  const float loss_ratio = update_loss_window(c, &m);
  cir_ccfs_qd_rec_t* qd = calc_qdelay(c, &m, now);
  if (!qd) {
    // Without a working record the cycle cannot judge the queue: publish nothing.
    fill_result(c, out, 0, 0.0);
    return false;
  }
  const float br_fraction = update_br_fraction_window(c, &m);
  const float change = update_fwd_bw_by_rx_rate(c, &m, qd->cur_qd, br_fraction);
  const ccfs_event ev = check_event(c, &m, qd, br_fraction, loss_ratio, now);
  if (c->state == CIR_CCFS_STATE_COMPETING && ev.qd_fraction >= c->param.kCcfsEstFwdBwQdFracMin && change > 0.0f) {
    const float before = c->est_fwd_bw;
    c->est_fwd_bw -= change;
    OSM_LOG(OSM_LOG_INFO, kTag, "[EstFwdBw2] FullQ: Estd=%f-->%f", kbps(before), kbps(c->est_fwd_bw));
  }
  const uint32_t old_state = c->state;
  if (c->state < 4 && ev.event < 7 && kHandlers[c->state][ev.event]) kHandlers[c->state][ev.event](c, ev, now);
  c->last_qdelay = qd->cur_qd;
  fill_result(c, out, c->state != old_state ? 1 : 0, static_cast<double>(loss_ratio));
  snprintf(c->stat.status, sizeof(c->stat.status), "%s", cir_ccfs_state_name(c->state));
  c->stat.target_bps = c->target_rate * 8.0f;
  c->stat.est_bps = c->est_fwd_bw * 8.0f;
  c->stat.qdelay_ms = c->last_qdelay;
  c->stat.fbm_seq = info->fbm_seq;
  c->stat.qd_fraction = ev.qd_fraction;
  c->stat.br_fraction = ev.br_fraction;
  c->stat.loss_ratio = ev.loss_ratio;
  log_status(c, info, m, qd, ev, loss_ratio);
  osm_obj_release(qd, kTag, "--", __LINE__);
  return true;
}

void ccfs_get_stat(cir_rc_sender_base_t* sb, cir_stat_t* stat) {
  if (!stat || stat->capacity < sizeof(cir_ccfs_stat_t)) {
    OSM_LOG_ASSERT("buffer is too small");
    return;
  }
  memcpy(stat->data, &ccfs_of(sb)->stat, sizeof(cir_ccfs_stat_t));
  stat->size = sizeof(cir_ccfs_stat_t);
}

void ccfs_destroy(cir_rc_sender_base_t* sb) { ccfs_reset(ccfs_of(sb)); }

}  // namespace

void cir_ccfs_param_set_default(cir_ccfs_param_t* p) {
  if (!p) return;
  p->kCcfsMinBwBitPerSec = 50000;
  p->kCcfsMaxBwBitPerSec = 10000000;
  p->kCcfsInitBwBitPerSec = 50000;
  p->kCcfsProbingBitPerSecMax = 200000;
  p->kCcfsProbingBwRatio = 0.2f;
  p->kCcfsTargetQDelayMsMin = 0;
  p->kCcfsTargetQDelayMsMax = 250;
  p->kCcfsQIncrDetectorMinDurationMs = 1000;
  p->kCcfsProbingTimeoutMs = 4000;
  p->kCcfsTargetQDelayMs = 50;
  p->kCcfsTrigCompQIncrTimeMs = 2000;
  p->kCcfsCompeteMaintainMs = 4000;
  p->kCcfsTrigStopCompQDFractMax = 1.0f;
  p->kCcfsBrFractionWindowTimeMs = 500;
  p->kCcfsQDelayWindowTimeMs = 4000;
  p->kCcfsBaseDelayUpdateTimeMs = 6000;
  p->kCcfsBaseDelayBufferCount = 10;
  p->kCcfsInitWaitToProbeMs = 4000;
  p->kCcfsTrigProbQDelayMax = 80;
  p->kCcfsTrigProbBrFractMin = 1.0f;
  p->kCcfsTrigProbQMRangeMax = 80;
  p->kCcfsTrigStopProbQDFractMin = float_bits(0x400CCCCD);
  p->kCcfsTrigStopProbBrFractMax = float_bits(0x3F666667);
  p->kCcfsTrigStopProbLossRatioMax = 0.01f;
  p->kCcfsCompTargetBrUpRate = 1.0f;
  p->kCcfsThroTargetBrRate = 0.25f;
  p->kCcfsCompBrCtrlIncrRate = float_bits(0x3F828F5C);
  p->kCcfsCompBrCtrlDecrRate = float_bits(0x3F733333);
  p->kCcfsFwdBwdRoom = 0.1f;
  p->kCcfsFwdBwdEstMAFactor = float_bits(0x3F666666);
  p->kCcfsTrigThroQDFractMin = float_bits(0x400CCCCD);
  p->kCcfsTrigThroBrFractMax = 0.8f;
  p->kCcfsTrigCompQMRangeMin = 150;
  p->kCcfsTrigCompQDelayMin = 150;
  p->kCcfsLossWindowTimeMs = 10000;
  p->kCcfsTrigThroQIncrMsMin = 1000;
  p->kCcfsRapidQIncrDetcQDelayRatio = 4.0f;
  p->kCcfsRapidQIncrQDelayMAFactor = float_bits(0x3F666666);
  p->kCcfsNormalQIncrQDelayMAFactor = float_bits(0x3E19999A);
  p->kCcfsTrigProbLossRatioMax = float_bits(0x3CA3D70A);
  p->kCcfsEstFwdBwAcceptFactor = float_bits(0x3FA66666);
  p->kCcfsEstFwdBwQdFracMin = 1.5f;
  p->kCcfsCrossTrafficTargetQDelayMs = 50;
  p->kCcfsCompeteTargetQDelayMs = 100;
  p->kCcfsDfltEstBwIncrRate = float_bits(0x3F866666);
  p->kCcfsDfltEstBwDecrRate = float_bits(0x3F733333);
  p->kCcfsDfltBrCtrlIncrRate = float_bits(0x3F80A3D7);
  p->kCcfsDfltBrCtrlDecrRate = float_bits(0x3F7AE148);
  p->kCcfsDfltBrCtrlQDFractLow = 0.5f;
  p->kCcfsDfltBrCtrlQDFractHi = float_bits(0x3F866666);
  p->kCcfsDfltFbIntvMs = 100;
}

cir_ccfs_t* cir_ccfs_create(osm_zone_t* zone) {
  cir_rc_sender_base_t* sb = cir_rc_sender_base_super_create(zone, sizeof(cir_ccfs_t), "ccfs", ccfs_destroy);
  if (!sb) return nullptr;
  sb->start = ccfs_start;
  sb->stop = ccfs_stop;
  sb->on_tx_packet = ccfs_on_tx_packet;
  sb->on_feedback = ccfs_on_feedback;
  sb->get_stat = ccfs_get_stat;
  cir_ccfs_param_set_default(&ccfs_of(sb)->param);
  return ccfs_of(sb);
}

const char* cir_ccfs_ctrl_send_name(uint32_t action) {
  static const char* const kNames[] = {"NOTHING",         "START_COMPETE", "START_PROBING",   "DETECT_THROTTLE",
                                       "STOP_COMPETE",    "STOP_PROBING",  "RESOLVE_THROTTLE"};
  return action < 7 ? kNames[action] : "undef-ctrl-send";
}

const char* cir_ccfs_state_name(uint32_t state) {
  static const char* const kNames[] = {"DEFAULT", "COMPETING", "PROBING", "THROTTLED"};
  return state < 4 ? kNames[state] : "undef-state";
}
