#include "signalling/lumo/qrn_lumo_estimator.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_time.h"
#include "signalling/lumo/qrn_lumo_estimator_int.h"
#include "signalling/lumo/qrn_lumo_priv.h"

namespace {

// The wrapper and the descriptor table; each type logs under its own tag.
const char kTag[] = "QLMO_ESTM";
const char kTagDefault[] = "QLMO_ESDF";
const char kTagPassive[] = "QLMO_ESPV";
const char kTagBandwidth[] = "QLMO_ESBW";

constexpr uint64_t kTimerPeriodNs = static_cast<uint64_t>(OSM_NS_PER_S);
// 9600 bits of padding per gap in ns give kbit/s.
constexpr float kTrainBitsKbps = 9.6e9f;
constexpr float kSpreadLimit = 0.3f;
constexpr float kBetterFactor = 1.3f;
constexpr size_t kSummarySize = 128;

uint64_t now_ns() { return static_cast<uint64_t>(osm_time_get_mono_ns()); }

const char* verdict_sign(uint32_t verdict) {
  switch (verdict) {
    case QRN_LUMO_ESTIMATOR_B_BETTER:
      return "<";
    case QRN_LUMO_ESTIMATOR_A_BETTER:
      return ">";
    case QRN_LUMO_ESTIMATOR_EQUAL:
      return "=";
    default:
      return "-";
  }
}

void send_probe(_lumo_estimator_stgy_t* s, const qrn_lumo_check_rpt_t* probe) {
  if (s->cb.send_probe != nullptr) s->cb.send_probe(probe, s->cb.user);
}

void call_on_finish(_lumo_estimator_stgy_t* s) {
  if (s->cb.on_finish != nullptr) s->cb.on_finish(s->cb.user);
}

void log_probe(int32_t level, const char* tag, const qrn_lumo_check_rpt_t* p) {
  OSM_LOG(level, tag, "Received PROBE, seq=%u, pair=%u, dummy=%u, ltx=%lld, lrx=%lld, rtx=%lld, rrx=%lld", p->seq,
          p->pair, p->dummy_len, static_cast<long long>(p->loc_send_ts), static_cast<long long>(p->loc_recv_ts),
          static_cast<long long>(p->rem_send_ts), static_cast<long long>(p->rem_recv_ts));
}

void stop_timer(osm_wqtimer_t** timer) {
  _qrn_lumo_timer_release(*timer);
  *timer = nullptr;
}

// ---- DEFAULT ---------------------------------------------------------------------

_lumo_estimator_default_t* as_default(_lumo_estimator_stgy_t* s) {
  return reinterpret_cast<_lumo_estimator_default_t*>(s);
}

void _lumo_estimator_default_stop_timer(_lumo_estimator_stgy_t* s) { stop_timer(&as_default(s)->timer); }

void default_finish(_lumo_estimator_default_t* d) {
  if (d->finished) return;
  d->finished = 1;
  stop_timer(&d->timer);
  call_on_finish(&d->base);
}

void _lumo_estimator_default_on_timer(void* arg) {
  auto* d = static_cast<_lumo_estimator_default_t*>(arg);
  if (d->base.state != QRN_LUMO_ESTM_STARTED && d->base.state != QRN_LUMO_ESTM_PROBING) return;
  const uint64_t elapsed = (now_ns() - d->start_ns) / static_cast<uint64_t>(OSM_NS_PER_S);
  if (elapsed >= d->base.duration) {
    default_finish(d);
    return;
  }
  d->base.state = QRN_LUMO_ESTM_PROBING;
  d->seq++;
  const qrn_lumo_check_rpt_t probe{QRN_LUMO_PROBE_ECHO, d->seq, 0, 0, now_ns(), 0, 0, 0, d->base.to_server != 0};
  send_probe(&d->base, &probe);
}

void default_begin(_lumo_estimator_stgy_t* s) {
  _lumo_estimator_default_t* d = as_default(s);
  d->mean = 0.0f;
  d->count = 0;
  d->sq_dev = 0.0;
  d->min = 0;
  d->max = 0;
  d->last = 0;
  d->rx = 0;
  d->start_ns = now_ns();
  d->finished = 0;
  stop_timer(&d->timer);
  d->timer = _qrn_lumo_timer_schedule(s->wq, kTimerPeriodNs, _lumo_estimator_default_on_timer, d);
  if (d->timer == nullptr) OSM_LOG(OSM_LOG_MAJ, kTagDefault, "failed to schedule timer");
  OSM_LOG(OSM_LOG_INFO, kTagDefault, "estimator(%s) started estimator=%p", s->desc->name, static_cast<void*>(s));
}

double default_deviation(const _lumo_estimator_default_t* d) {
  return d->count == 0 ? 0.0 : std::sqrt(d->sq_dev / static_cast<double>(d->count));
}

void default_text(_lumo_estimator_default_t* d, char* text, size_t size) {
  snprintf(text, size, "%u~%u(m=%.3f,s=%.3f,cnt=%u)", d->min, d->max, static_cast<double>(d->mean),
           default_deviation(d), d->count);
}

void default_end(_lumo_estimator_stgy_t* s) {
  _lumo_estimator_default_t* d = as_default(s);
  stop_timer(&d->timer);
  d->rx = d->count;
  char text[kSummarySize];
  default_text(d, text, sizeof text);
  OSM_LOG(OSM_LOG_INFO, kTagDefault, "estimator(%s) finished estimator=%p, result=%s", s->desc->name,
          static_cast<void*>(s), text);
}

void default_receive(_lumo_estimator_stgy_t* s, const qrn_lumo_check_rpt_t* probe) {
  _lumo_estimator_default_t* d = as_default(s);
  qrn_lumo_check_rpt_t echo = *probe;
  echo.loc_recv_ts = now_ns();
  log_probe(OSM_LOG_INFO, kTagDefault, &echo);
  // An unsigned 32-bit millisecond value, as the wire's times allow.
  const auto sample =
      static_cast<uint32_t>((echo.loc_recv_ts - echo.loc_send_ts) / static_cast<uint64_t>(OSM_NS_PER_MS));
  d->last = sample;
  d->count++;
  if (d->count == 1 || sample < d->min) d->min = sample;
  if (d->count == 1 || sample > d->max) d->max = sample;
  const float old_mean = d->mean;
  d->mean = old_mean + (static_cast<float>(sample) - old_mean) / static_cast<float>(d->count);
  d->sq_dev += static_cast<double>((static_cast<float>(sample) - d->mean) * (static_cast<float>(sample) - old_mean));
  default_finish(d);
}

uint32_t default_compare(_lumo_estimator_stgy_t* a, float wa, _lumo_estimator_stgy_t* b, float wb, osm_ostr_t* text) {
  const uint32_t rx_a = as_default(a)->rx;
  const uint32_t rx_b = as_default(b)->rx;
  uint32_t verdict;
  if (rx_a == 0 && rx_b == 0)
    verdict = QRN_LUMO_ESTIMATOR_UNDETERMINED;
  else if (rx_a == 0)
    verdict = QRN_LUMO_ESTIMATOR_B_BETTER;
  else
    verdict = wb > wa ? QRN_LUMO_ESTIMATOR_B_BETTER : QRN_LUMO_ESTIMATOR_A_BETTER;
  if (text != nullptr) {
    osm_ostr_format(text, "rx=%u(w=%.1f)%srx=%u(w=%.1f)", rx_a, static_cast<double>(wa), verdict_sign(verdict), rx_b,
                    static_cast<double>(wb));
    OSM_LOG(OSM_LOG_INFO, kTagDefault, "estimator(%s) compare received: %s", a->desc->name, osm_ostr_get_str(text));
  }
  return verdict;
}

void default_print(_lumo_estimator_stgy_t* s, osm_ostr_t* text) {
  char buf[kSummarySize];
  default_text(as_default(s), buf, sizeof buf);
  osm_ostr_set(text, buf);
}

// ---- PASSIVE ---------------------------------------------------------------------

_lumo_estimator_passive_t* as_passive(_lumo_estimator_stgy_t* s) {
  return reinterpret_cast<_lumo_estimator_passive_t*>(s);
}

void passive_begin(_lumo_estimator_stgy_t* s) {
  as_passive(s)->received = 0;
  as_passive(s)->sent = 0;
  OSM_LOG(OSM_LOG_INFO, kTagPassive, "estimator(%s) started estimator=%p", s->desc->name, static_cast<void*>(s));
}

void passive_end(_lumo_estimator_stgy_t* s) {
  OSM_LOG(OSM_LOG_INFO, kTagPassive, "estimator(%s) finished estimator=%p", s->desc->name, static_cast<void*>(s));
}

void passive_echo(_lumo_estimator_passive_t* p, qrn_lumo_check_rpt_t* echo) {
  echo->rem_send_ts = now_ns();
  send_probe(&p->base, echo);
  p->sent++;
}

void passive_receive(_lumo_estimator_stgy_t* s, const qrn_lumo_check_rpt_t* probe) {
  _lumo_estimator_passive_t* p = as_passive(s);
  qrn_lumo_check_rpt_t echo = *probe;
  echo.rem_recv_ts = now_ns();
  p->received++;
  log_probe(OSM_LOG_DBG, kTagPassive, &echo);
  switch (echo.cmmd) {
    case QRN_LUMO_PROBE_ECHO:
      echo.dummy_len = 0;
      passive_echo(p, &echo);
      break;
    case QRN_LUMO_PROBE_ECHO_DUMMY:
      passive_echo(p, &echo);
      break;
    case QRN_LUMO_PROBE_PAIR: {
      // The peer names the count; a train needs three, more would let one
      // report ask for any number of echoes.
      uint32_t pairs = echo.pair;
      if (pairs > QRN_LUMO_PASSIVE_MAX_PAIR) {
        OSM_LOG(OSM_LOG_MIN, kTagPassive, "estimator(%s) received probe pair=%u, answering with %u echoes",
                s->desc->name, pairs, QRN_LUMO_PASSIVE_MAX_PAIR);
        pairs = QRN_LUMO_PASSIVE_MAX_PAIR;
      }
      for (uint32_t i = 0; i < pairs; ++i) {
        echo.pair = i;
        passive_echo(p, &echo);
      }
      break;
    }
    default:
      OSM_LOG(OSM_LOG_CRIT, kTagPassive, "estimator(%s) received unsupported probe command, cmmd=%u", s->desc->name,
              echo.cmmd);
      break;
  }
}

uint32_t passive_compare(_lumo_estimator_stgy_t*, float, _lumo_estimator_stgy_t*, float, osm_ostr_t*) {
  return QRN_LUMO_ESTIMATOR_UNDETERMINED;
}

void passive_print(_lumo_estimator_stgy_t* s, osm_ostr_t* text) {
  osm_ostr_format(text, "sent=%u recved=%u", as_passive(s)->sent, as_passive(s)->received);
}

// ---- BANDWIDTH -------------------------------------------------------------------

_lumo_estimator_bandwidth_t* as_bandwidth(_lumo_estimator_stgy_t* s) {
  return reinterpret_cast<_lumo_estimator_bandwidth_t*>(s);
}

void _lumo_estimator_bandwidth_stop_timer(_lumo_estimator_stgy_t* s) { stop_timer(&as_bandwidth(s)->timer); }

void bandwidth_finish(_lumo_estimator_bandwidth_t* b) {
  if (b->finished) return;
  b->finished = 1;
  stop_timer(&b->timer);
  call_on_finish(&b->base);
}

void _lumo_estimator_bandwidth_on_timer(void* arg) {
  auto* b = static_cast<_lumo_estimator_bandwidth_t*>(arg);
  if (b->base.state != QRN_LUMO_ESTM_STARTED && b->base.state != QRN_LUMO_ESTM_PROBING) return;
  const uint64_t elapsed = (now_ns() - b->start_ns) / static_cast<uint64_t>(OSM_NS_PER_S);
  if (elapsed >= b->base.duration) {
    bandwidth_finish(b);
    return;
  }
  if (b->base.state != QRN_LUMO_ESTM_STARTED) return;
  b->base.state = QRN_LUMO_ESTM_PROBING;
  const bool to_server = b->base.to_server != 0;
  const qrn_lumo_check_rpt_t head{QRN_LUMO_PROBE_PAIR, ++b->seq, QRN_LUMO_BW_TRAIN_LEN, QRN_LUMO_BW_DUMMY_LEN, now_ns(),
                                  0, 0, 0, to_server};
  send_probe(&b->base, &head);
  for (uint32_t i = 1; i < QRN_LUMO_BW_TRAIN_LEN; ++i) {
    const qrn_lumo_check_rpt_t next{QRN_LUMO_PROBE_ECHO, ++b->seq, 0, QRN_LUMO_BW_DUMMY_LEN, now_ns(), 0, 0, 0,
                                    to_server};
    send_probe(&b->base, &next);
  }
}

void bandwidth_begin(_lumo_estimator_stgy_t* s) {
  _lumo_estimator_bandwidth_t* b = as_bandwidth(s);
  b->start_ns = now_ns();
  b->finished = 0;
  b->stored = 0;
  b->up = qrn_lumo_bw_result_t{};
  b->down = qrn_lumo_bw_result_t{};
  b->rtt = 0;
  stop_timer(&b->timer);
  b->timer = _qrn_lumo_timer_schedule(s->wq, kTimerPeriodNs, _lumo_estimator_bandwidth_on_timer, b);
  if (b->timer == nullptr) OSM_LOG(OSM_LOG_MAJ, kTagBandwidth, "failed to schedule timer");
  OSM_LOG(OSM_LOG_INFO, kTagBandwidth, "estimator(%s) started estimator=%p", s->desc->name, static_cast<void*>(s));
}

void bandwidth_receive(_lumo_estimator_stgy_t* s, const qrn_lumo_check_rpt_t* probe) {
  _lumo_estimator_bandwidth_t* b = as_bandwidth(s);
  qrn_lumo_check_rpt_t echo = *probe;
  echo.loc_recv_ts = now_ns();
  log_probe(OSM_LOG_INFO, kTagBandwidth, &echo);
  if (b->stored >= QRN_LUMO_BW_ECHOES) {
    OSM_LOG(OSM_LOG_MIN, kTagBandwidth, "Already probe buffer is full");
    return;
  }
  b->echoes[b->stored++] = echo;
  if (b->stored == QRN_LUMO_BW_ECHOES) bandwidth_finish(b);
}

// The arrival times of the train: one slot per probe of the train. Slots are
// filled once each, so a repeated echo cannot count twice.
struct Train {
  uint64_t t[QRN_LUMO_BW_TRAIN_LEN] = {};
  bool filled[QRN_LUMO_BW_TRAIN_LEN] = {};
  uint32_t count = 0;
  void Put(uint32_t slot, uint64_t when) {
    if (slot >= QRN_LUMO_BW_TRAIN_LEN || filled[slot]) return;
    filled[slot] = true;
    t[slot] = when;
    count++;
  }
};

void bandwidth_end(_lumo_estimator_stgy_t* s) {
  _lumo_estimator_bandwidth_t* b = as_bandwidth(s);
  stop_timer(&b->timer);
  uint64_t rtt_ns = 0;
  bool have_rtt = false;
  // The sequence number of the train's first probe.
  const uint32_t first = b->seq - (QRN_LUMO_BW_TRAIN_LEN - 1);
  Train up;
  Train down;
  for (uint32_t i = 0; i < b->stored; ++i) {
    const qrn_lumo_check_rpt_t& e = b->echoes[i];
    if (e.loc_send_ts > 0 && e.loc_recv_ts > 0 && e.dummy_len != 0 && e.loc_recv_ts >= e.loc_send_ts) {
      const uint64_t rt = e.loc_recv_ts - e.loc_send_ts;
      if (!have_rtt || rt < rtt_ns) rtt_ns = rt;
      have_rtt = true;
    }
    if (e.pair == 0 && e.rem_recv_ts > 0 && e.seq - first < QRN_LUMO_BW_TRAIN_LEN) up.Put(e.seq - first, e.rem_recv_ts);
    if (e.seq == first && e.pair < QRN_LUMO_BW_TRAIN_LEN) down.Put(e.pair, e.loc_recv_ts);
  }
  b->rtt = have_rtt ? static_cast<uint32_t>(rtt_ns / static_cast<uint64_t>(OSM_NS_PER_MS)) : 0;
  b->up = qrn_lumo_bw_result_t{};
  b->down = qrn_lumo_bw_result_t{};
  _lumo_estimator_bandwidth_calc(up.t, up.count, &b->up);
  _lumo_estimator_bandwidth_calc(down.t, down.count, &b->down);
  osm_ostr_t* text = osm_ostr_create(s->zone);
  s->desc->print(s, text);
  OSM_LOG(OSM_LOG_INFO, kTagBandwidth, "estimator(%s) finished estimator=%p, result=%s", s->desc->name,
          static_cast<void*>(s), text != nullptr ? osm_ostr_get_str(text) : "");
  osm_ostr_release(text);
}

bool bw_usable(const qrn_lumo_bw_result_t& r) { return r.loss == 0 && r.reorder == 0 && r.kbps != 0; }

uint32_t bandwidth_compare(_lumo_estimator_stgy_t* a, float wa, _lumo_estimator_stgy_t* b, float wb,
                           osm_ostr_t* text) {
  const _lumo_estimator_bandwidth_t* ea = as_bandwidth(a);
  const _lumo_estimator_bandwidth_t* eb = as_bandwidth(b);
  uint32_t verdict;
  if (!bw_usable(ea->up) || !bw_usable(eb->down)) {
    verdict = QRN_LUMO_ESTIMATOR_UNDETERMINED;
  } else {
    const uint32_t min_a = ea->up.kbps < ea->down.kbps ? ea->up.kbps : ea->down.kbps;
    const uint32_t min_b = eb->up.kbps < eb->down.kbps ? eb->up.kbps : eb->down.kbps;
    const uint32_t avg_a = (ea->up.kbps + ea->down.kbps) / 2;
    const uint32_t avg_b = (eb->up.kbps + eb->down.kbps) / 2;
    const float fmin_a = static_cast<float>(min_a) * wa;
    const float fmin_b = static_cast<float>(min_b) * wb;
    const float favg_a = static_cast<float>(avg_a) * wa;
    const float favg_b = static_cast<float>(avg_b) * wb;
    if (fmin_b > fmin_a * kBetterFactor && favg_b > favg_a * kBetterFactor)
      verdict = QRN_LUMO_ESTIMATOR_B_BETTER;
    else if (fmin_a > fmin_b * kBetterFactor && favg_a > favg_b * kBetterFactor)
      verdict = QRN_LUMO_ESTIMATOR_A_BETTER;
    else
      verdict = QRN_LUMO_ESTIMATOR_EQUAL;
  }
  if (text != nullptr) {
    osm_ostr_format(text, "bw=%u,%u(w=%.1f)%sbw=%u,%u(w=%.1f)", ea->up.kbps, ea->down.kbps, static_cast<double>(wa),
                    verdict_sign(verdict), eb->up.kbps, eb->down.kbps, static_cast<double>(wb));
    OSM_LOG(OSM_LOG_INFO, kTagBandwidth, "estimator(%s) compare received: %s", a->desc->name, osm_ostr_get_str(text));
  }
  return verdict;
}

void bandwidth_print(_lumo_estimator_stgy_t* s, osm_ostr_t* text) {
  const _lumo_estimator_bandwidth_t* b = as_bandwidth(s);
  char up[32];
  char down[32];
  _lumo_estimator_bandwidth_result_text(&b->up, up, sizeof up);
  _lumo_estimator_bandwidth_result_text(&b->down, down, sizeof down);
  // Each part only while room is left in the summary.
  char buf[kSummarySize];
  size_t used = 0;
  auto add = [&](const char* fmt, auto... args) {
    if (used + 1 >= sizeof buf) return;
    const int n = snprintf(buf + used, sizeof buf - used, fmt, args...);
    if (n > 0) used += static_cast<size_t>(n);
    if (used >= sizeof buf) used = sizeof buf - 1;
  };
  buf[0] = '\0';
  add("rtt:%ums", b->rtt);
  add(", up:%s", up);
  add(", down:%s", down);
  osm_ostr_set(text, buf);
}

// ---- the descriptor table and the common part ----------------------------------------

const qrn_lumo_estimator_desc_t kPassiveDesc = {"psiv", 0x7, passive_begin, passive_end, passive_receive,
                                                passive_compare, passive_print};
const qrn_lumo_estimator_desc_t kDefaultDesc = {"dflt", 0x1, default_begin, default_end, default_receive,
                                                default_compare, default_print};
const qrn_lumo_estimator_desc_t kBandwidthDesc = {"pbwe", 0x5, bandwidth_begin, bandwidth_end, bandwidth_receive,
                                                  bandwidth_compare, bandwidth_print};

void _lumo_estimator_stgy_obj_release(void* arg) {
  auto* s = static_cast<_lumo_estimator_stgy_t*>(arg);
  if (s->destroy_hook != nullptr) s->destroy_hook(s);
  osm_workqueue_release(s->wq);
  osm_zone_t* zone = s->zone;
  osm_mem_release(s);
  if (zone != nullptr) osm_obj_release_default(zone);
}

bool _lumo_estimator_stgy_init(_lumo_estimator_stgy_t* s, const char* label, void (*hook)(_lumo_estimator_stgy_t*),
                               const qrn_lumo_estimator_desc_t* desc, osm_workqueue_t* wq, osm_zone_t* zone,
                               uint32_t duration) {
  osm_obj_init(&s->obj, label, _lumo_estimator_stgy_obj_release, s);
  s->zone = zone;
  s->desc = desc;
  s->duration = duration;
  s->destroy_hook = hook;
  if (wq == nullptr || !osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "wq retain failed");
    s->destroy_hook = nullptr;
    osm_obj_release_default(s);  // frees the instance and releases the zone
    return false;
  }
  s->wq = wq;
  return true;
}

// The instance of `size` bytes, its zone retained; null (logged) on failure.
_lumo_estimator_stgy_t* alloc_stgy(osm_zone_t* zone, size_t size) {
  if (zone != nullptr && !osm_obj_retain_default(zone)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "zone retain failed");
    return nullptr;
  }
  auto* s = static_cast<_lumo_estimator_stgy_t*>(osm_mem_calloc(zone, 8, 1, size));
  if (s == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "estimator alloc failed");
    if (zone != nullptr) osm_obj_release_default(zone);
  }
  return s;
}

_lumo_estimator_stgy_t* _lumo_create_estimator_passive(osm_workqueue_t* wq, osm_zone_t* zone, uint32_t duration) {
  _lumo_estimator_stgy_t* s = alloc_stgy(zone, sizeof(_lumo_estimator_passive_t));
  if (s == nullptr || !_lumo_estimator_stgy_init(s, "estm_psv", nullptr, &kPassiveDesc, wq, zone, duration))
    return nullptr;
  return s;
}

_lumo_estimator_stgy_t* _lumo_create_estimator_default(osm_workqueue_t* wq, osm_zone_t* zone, uint32_t duration) {
  _lumo_estimator_stgy_t* s = alloc_stgy(zone, sizeof(_lumo_estimator_default_t));
  if (s == nullptr || !_lumo_estimator_stgy_init(s, "estm_def", _lumo_estimator_default_stop_timer, &kDefaultDesc, wq,
                                                 zone, duration))
    return nullptr;
  return s;
}

_lumo_estimator_stgy_t* _lumo_create_estimator_bandwidth(osm_workqueue_t* wq, osm_zone_t* zone, uint32_t duration) {
  _lumo_estimator_stgy_t* s = alloc_stgy(zone, sizeof(_lumo_estimator_bandwidth_t));
  if (s == nullptr || !_lumo_estimator_stgy_init(s, "estm_bdw", _lumo_estimator_bandwidth_stop_timer, &kBandwidthDesc,
                                                 wq, zone, duration))
    return nullptr;
  return s;
}

_lumo_estimator_stgy_t* _lumo_create_estimator_stgy(uint32_t type, osm_workqueue_t* wq, osm_zone_t* zone,
                                                    uint32_t duration) {
  switch (type) {
    case QRN_LUMO_ESTIMATOR_PASSIVE:
      return _lumo_create_estimator_passive(wq, zone, duration);
    case QRN_LUMO_ESTIMATOR_DEFAULT:
      return _lumo_create_estimator_default(wq, zone, duration);
    case QRN_LUMO_ESTIMATOR_BANDWIDTH:
      return _lumo_create_estimator_bandwidth(wq, zone, duration);
    default:
      OSM_LOG(OSM_LOG_MIN, kTagPassive, "estimator not found, type=%u", type);
      return nullptr;
  }
}

void _lumo_estimator_obj_release(void* arg) {
  auto* e = static_cast<qrn_lumo_estimator_t*>(arg);
  if (e->stgy != nullptr) {
    // A timer still running would keep the instance alive and probing.
    if (e->stgy->destroy_hook != nullptr) e->stgy->destroy_hook(e->stgy);
    osm_obj_release_default(e->stgy);
  }
  osm_zone_t* zone = e->zone;
  osm_mem_release(e);
  if (zone != nullptr) osm_obj_release_default(zone);
}

}  // namespace

void _lumo_estimator_bandwidth_calc(const uint64_t* t, uint32_t count, qrn_lumo_bw_result_t* result) {
  if (count < QRN_LUMO_BW_TRAIN_LEN) {
    result->loss = 1;
    return;
  }
  float min = 0.0f;
  float max = 0.0f;
  float mean = 0.0f;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (t[i] > t[i + 1]) {
      result->reorder = 1;
      return;
    }
    const uint64_t gap = t[i + 1] - t[i];
    const float sample = gap == 0 ? 0.0f : kTrainBitsKbps / static_cast<float>(gap);
    if (i == 0 || sample < min) min = sample;
    if (i == 0 || sample > max) max = sample;
    mean += (sample - mean) / static_cast<float>(i + 1);
  }
  // All samples 0 spread as far as one 0 among others: no measurement.
  const float spread = max > 0.0f ? (max - min) / max : 1.0f;
  if (spread < kSpreadLimit)
    result->kbps = mean >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(mean);
}

void _lumo_estimator_bandwidth_result_text(const qrn_lumo_bw_result_t* r, char* text, size_t size) {
  if (r->reorder != 0)
    snprintf(text, size, "reorder");
  else if (r->loss != 0)
    snprintf(text, size, "loss");
  else
    snprintf(text, size, "%ukbps", r->kbps);
}

qrn_lumo_estimator_t* qrn_lumo_estimator_create(const char* label, osm_workqueue_t* wq, osm_zone_t* zone,
                                                uint32_t type, uint32_t to_server, uint32_t duration,
                                                const qrn_lumo_estimator_cb_t* cb) {
  if (zone != nullptr && !osm_obj_retain_default(zone)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "zone retain failed");
    return nullptr;
  }
  auto* e = static_cast<qrn_lumo_estimator_t*>(osm_mem_calloc(zone, 8, 1, sizeof(qrn_lumo_estimator_t)));
  if (e == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "estimator alloc failed");
    if (zone != nullptr) osm_obj_release_default(zone);
    return nullptr;
  }
  osm_obj_init(&e->obj, label != nullptr ? label : "", _lumo_estimator_obj_release, e);
  e->zone = zone;
  e->stgy = _lumo_create_estimator_stgy(type, wq, zone, duration);
  if (e->stgy == nullptr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create the estimator(%s), type=%u", e->obj.label, type);
    osm_obj_release_default(e);
    return nullptr;
  }
  if (cb != nullptr) e->stgy->cb = *cb;
  e->stgy->to_server = to_server;
  e->stgy->state = QRN_LUMO_ESTM_CREATED;
  OSM_LOG(OSM_LOG_INFO, kTag, "estimator (%s) create completed", e->obj.label);
  return e;
}

void qrn_lumo_estimator_begin(qrn_lumo_estimator_t* estimator) {
  if (estimator == nullptr) return;
  _lumo_estimator_stgy_t* s = estimator->stgy;
  if (s->state == QRN_LUMO_ESTM_STARTED || s->state == QRN_LUMO_ESTM_PROBING) return;
  s->state = QRN_LUMO_ESTM_STARTED;
  s->desc->begin(s);
}

void qrn_lumo_estimator_end(qrn_lumo_estimator_t* estimator) {
  if (estimator == nullptr) return;
  _lumo_estimator_stgy_t* s = estimator->stgy;
  if (s->state != QRN_LUMO_ESTM_STARTED && s->state != QRN_LUMO_ESTM_PROBING) return;
  s->desc->end(s);
  s->state = QRN_LUMO_ESTM_FINISHED;
}

void qrn_lumo_estimator_receive(qrn_lumo_estimator_t* estimator, const qrn_lumo_check_rpt_t* probe) {
  if (estimator == nullptr || probe == nullptr) return;
  _lumo_estimator_stgy_t* s = estimator->stgy;
  if (s->state != QRN_LUMO_ESTM_STARTED && s->state != QRN_LUMO_ESTM_PROBING) return;
  s->desc->receive(s, probe);
}

uint32_t qrn_lumo_estimator_compare(qrn_lumo_estimator_t* a, float wa, qrn_lumo_estimator_t* b, float wb,
                                    osm_ostr_t* text) {
  if (a == nullptr || b == nullptr) return QRN_LUMO_ESTIMATOR_UNDETERMINED;
  _lumo_estimator_stgy_t* sa = a->stgy;
  _lumo_estimator_stgy_t* sb = b->stgy;
  if (sa->desc != sb->desc || sa->state != QRN_LUMO_ESTM_FINISHED || sb->state != QRN_LUMO_ESTM_FINISHED ||
      sa->desc->compare == nullptr)
    return QRN_LUMO_ESTIMATOR_UNDETERMINED;
  return sa->desc->compare(sa, wa, sb, wb, text);
}

void qrn_lumo_estimator_print(qrn_lumo_estimator_t* estimator, osm_ostr_t* text) {
  if (estimator == nullptr || text == nullptr) return;
  estimator->stgy->desc->print(estimator->stgy, text);
}

uint32_t qrn_lumo_estimator_get_cmmd_spec(qrn_lumo_estimator_t* estimator) {
  return estimator != nullptr ? estimator->stgy->desc->cmmd_bits : 0;
}

uint32_t qrn_lumo_estimator_get_type(qrn_lumo_estimator_t* estimator) {
  if (estimator == nullptr) return QRN_LUMO_ESTIMATOR_UNDEFINED;
  const qrn_lumo_estimator_desc_t* d = estimator->stgy->desc;
  return d == &kPassiveDesc   ? QRN_LUMO_ESTIMATOR_PASSIVE
         : d == &kDefaultDesc ? QRN_LUMO_ESTIMATOR_DEFAULT
                              : QRN_LUMO_ESTIMATOR_BANDWIDTH;
}

void qrn_lumo_estimator_release(qrn_lumo_estimator_t* estimator) {
  if (estimator != nullptr) osm_obj_release_default(estimator);
}

const char* qrn_lumo_estimator_type_get_name(uint32_t type) {
  switch (type) {
    case QRN_LUMO_ESTIMATOR_UNDEFINED:
      return "undefined";
    case QRN_LUMO_ESTIMATOR_PASSIVE:
      return "passive";
    case QRN_LUMO_ESTIMATOR_DEFAULT:
      return "default";
    case QRN_LUMO_ESTIMATOR_BANDWIDTH:
      return "bandwidth";
    default:
      return "undefined-estm-type";
  }
}
