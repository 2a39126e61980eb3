#include "media/transport/cir_mxtp_txer_rt.h"

#include <cstring>

#include "media/transport/cir_mxtp_packet_int.h"
#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "media/transport/cir_mxtp_txer_rt_int.h"
#include "runtime/osm_str.h"

namespace {

const char kTag[] = "MXTP.TXER.RT";
const uint32_t kMultiLossRetx = 3;
const float kValidRatioFloor = 0.7f;  // compared in single precision: 7 of 10 is not below it
const uint64_t kCollectMs = 10000;

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }

uint64_t ms_to_ticks(const cir_mxtp_txer_rt_t* t, double ms) {
  return static_cast<uint64_t>(ms / (1000.0 / t->clock_rate));
}
int64_t ticks_to_ns(const cir_mxtp_txer_rt_t* t, uint64_t ticks) {
  return static_cast<int64_t>(static_cast<double>(ticks) * (1e9 / t->clock_rate));
}

cir_mxtp_packet_t* pkt_of(osm_list_t* n) {
  return static_cast<cir_mxtp_packet_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

bool check(cir_mxtp_txer_rt_t* t, const char* func) {
  if (!t) osm_log_assert(func, __LINE__, "mxtp_txer is invalid");
  return t != nullptr;
}

void update_loss_detect_thre(cir_mxtp_txer_rt_t* t, int64_t x, cir_mxtp_txer_rt_ctx_t* ctx) {
  const int64_t old = static_cast<int64_t>(ctx->threshold);
  int64_t cand = old + x;
  const int64_t floor = static_cast<int64_t>(t->srtt + t->max_ack_delay);
  const int64_t cap = static_cast<int64_t>(ms_to_ticks(t, 2000));
  if (cand < floor) cand = floor;
  if (cand > cap) cand = cap;
  if (cand != old) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] update loss detect threshrold, %llu->%llu", t->name,
            static_cast<unsigned long long>(old), static_cast<unsigned long long>(cand));
    ctx->threshold = static_cast<uint64_t>(cand);
  }
}

void update_retrans_intv(cir_mxtp_txer_rt_t* t, int64_t x, cir_mxtp_txer_rt_ctx_t* ctx) {
  const int64_t old = static_cast<int64_t>(ctx->threshold);
  int64_t cand = old + x;
  const int64_t floor = static_cast<int64_t>(1.25f * static_cast<float>(t->srtt));
  const int64_t cap = static_cast<int64_t>(ms_to_ticks(t, 400));
  if (cand < floor) cand = floor;
  if (cand > cap) cand = cap;
  if (cand != old) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] update retrans interval, %llu->%llu", t->name,
            static_cast<unsigned long long>(old), static_cast<unsigned long long>(cand));
    ctx->threshold = static_cast<uint64_t>(cand);
  }
}

bool ctx_init(cir_mxtp_txer_rt_t* t, cir_mxtp_txer_rt_ctx_t* ctx, const char* name, double thre_ms,
              cir_mxtp_txer_rt_thre_fn update, uint32_t wnd_ms) {
  osm_strlcpy(ctx->name, sizeof(ctx->name), name);
  ctx->threshold = ms_to_ticks(t, thre_ms);
  ctx->update = update;
  if (wnd_ms != 0) {
    ctx->lost_wnd = osm_mvwnd_create(t->zone, "lost_pkt_mvwnd", static_cast<int64_t>(wnd_ms) * 1000000);
    if (!ctx->lost_wnd) return false;
  }
  return true;
}

void txer_obj_release(void* p) {
  auto* t = static_cast<cir_mxtp_txer_rt_t*>(p);
  osm_array_release(t->send_list);
  osm_mvwnd_release(t->first.lost_wnd);
  osm_mvwnd_release(t->repeat.lost_wnd);
  osm_mem_release(t);
}

void update_qstage(cir_mxtp_txer_rt_t* t) {
  uint32_t next = t->qstage;
  if (t->qstage == CIR_MXTP_TXER_QSTAGE_DEFAULT && t->over_mul_loss_cnt >= 1) {
    next = CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] qstage is changed to %s (over_mul_loss_pkt_cnt:%u)", t->name,
            cir_mxtp_txer_qstage_to_str(next), t->over_mul_loss_cnt);
  } else if (t->qstage == CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE && t->over_mul_loss_cnt == 0) {
    next = CIR_MXTP_TXER_QSTAGE_DEFAULT;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] qstage is changed to %s", t->name, cir_mxtp_txer_qstage_to_str(next));
  }
  if (next == t->qstage) return;
  t->qstage = next;
  if (t->ops.on_qstage) t->ops.on_qstage(next, t->ops.user_data);
}

bool wnd_has(osm_mvwnd_t* w, int64_t v, osm_list_t* before) {
  osm_list_t* head = osm_mvwnd_head(w);
  if (!head) return false;
  for (osm_list_t* n = head->next; n != head && n != before; n = n->next) {
    auto* e = static_cast<osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    if (e->u.val == v) return true;
  }
  return false;
}

// The acknowledged runs of an N_ACK, from the largest number down. A run
// whose lower end would fall below 0 ends the walk (a well-formed ACK never
// has one); a run of length 0 only moves the cursor.
struct run_walk {
  osm_list_t* head;
  osm_list_t* node;
  int64_t cursor;
  bool done;
  int64_t lo, hi;  // the current run, lo > hi for an empty one

  run_walk(cir_mxtp_pkt_elem_t* ack, uint64_t largest)
      : head(cir_mxtp_pkt_ack_get_gapack_list(ack)), node(nullptr), cursor(static_cast<int64_t>(largest)),
        done(head == nullptr), lo(1), hi(0) {
    if (head) node = head;
  }

  bool next() {
    if (done) return false;
    node = node->next;
    if (node == head) {
      done = true;
      return false;
    }
    auto* p = static_cast<cir_mxtp_gapack_pair_t*>(static_cast<osm_array_elem_t*>(node->owner)->u.obj);
    hi = cursor - (static_cast<int64_t>(p->gap) + 1);
    lo = hi - static_cast<int64_t>(p->ack) + 1;
    if (lo < 0) {
      done = true;
      return false;
    }
    cursor = lo;
    return true;
  }
};

bool in_runs(cir_mxtp_pkt_elem_t* ack, uint64_t largest, uint64_t v) {
  run_walk w(ack, largest);
  const int64_t x = static_cast<int64_t>(v);
  while (w.next()) {
    if (w.lo <= x && x <= w.hi) return true;
    if (w.hi < x) return false;  // runs only go down from here
  }
  return false;
}

void count_late(cir_mxtp_txer_rt_ctx_t* ctx) {
  ctx->status.delivered_late++;
  ctx->collection.delivered_late++;
}

// The lost-window lookups of every number the ACK covers (the largest one
// only when it is new), done per window entry: bounded by the windows.
void lookup_lost_windows(cir_mxtp_txer_rt_t* t, cir_mxtp_pkt_elem_t* ack, uint64_t largest, bool largest_new) {
  auto acked = [&](int64_t v) {
    if (v < 0) return false;
    if (static_cast<uint64_t>(v) == largest) return largest_new;
    return in_runs(ack, largest, static_cast<uint64_t>(v));
  };
  osm_mvwnd_t* fw = t->first.lost_wnd;
  osm_mvwnd_t* rw = t->repeat.lost_wnd;
  if (fw) {
    osm_list_t* head = osm_mvwnd_head(fw);
    for (osm_list_t* n = head->next; n != head; n = n->next) {
      auto* e = static_cast<osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
      if (!wnd_has(fw, e->u.val, n) && acked(e->u.val)) count_late(&t->first);
    }
  }
  if (rw) {
    osm_list_t* head = osm_mvwnd_head(rw);
    for (osm_list_t* n = head->next; n != head; n = n->next) {
      auto* e = static_cast<osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
      if (!wnd_has(rw, e->u.val, n) && !wnd_has(fw, e->u.val, nullptr) && acked(e->u.val)) count_late(&t->repeat);
    }
  }
}

void control_retrans_responsiveness(cir_mxtp_txer_rt_t* t, cir_mxtp_pkt_elem_t* ack, cir_mxtp_packet_t* pkt,
                                    uint64_t now) {
  cir_mxtp_txer_rt_ctx_t* ctx = pkt->retrans_count == 1 ? &t->first : &t->repeat;
  ctx->status.total++;
  ctx->collection.total++;
  const uint64_t late = ack->u.ack.retrans_late_time;
  if (late == 0) {
    ctx->status.valid++;
    ctx->collection.valid++;
  } else {
    osm_math_stu32_update(&ctx->late, static_cast<uint32_t>(late));
  }
  if (ctx->collect_start == 0) {
    ctx->collect_start = now;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Start to collect retrans responsiveness info, ctx=%s", t->name, ctx->name);
  }
  if (ctx->collection.total == 0) return;
  const uint64_t elapsed_ms = static_cast<uint64_t>(ticks_to_ns(t, now - ctx->collect_start)) / 1000000;
  const float ratio = static_cast<float>(ctx->collection.valid) / static_cast<float>(ctx->collection.total);
  if (elapsed_ms > kCollectMs && ratio < kValidRatioFloor) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Update thresold, ctx=%s, elpased=%llums, valid_retx_ratio=%f (%llu/%llu)",
            t->name, ctx->name, static_cast<unsigned long long>(elapsed_ms), static_cast<double>(ratio),
            static_cast<unsigned long long>(ctx->collection.valid),
            static_cast<unsigned long long>(ctx->collection.total));
    // The accumulator's minimum compares as signed 32 bits.
    ctx->update(t, static_cast<int32_t>(ctx->late.min), ctx);
    ctx->collect_start = 0;
    osm_math_stu32_reset(&ctx->late);
    ctx->collection = cir_mxtp_txer_rt_status_t{};
  }
}

void received_ack(cir_mxtp_txer_rt_t* t, cir_mxtp_pkt_elem_t* ack, uint64_t now) {
  const uint64_t L = ack->u.ack.largest_acked_pkt_num;
  const uint32_t reason = ack->u.ack.reason;
  if (L > t->largest_sent) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] received ack by %s, but larger than send packet. will ignore (acked:%llu > pkt:%llu)",
            t->name, cir_mxtp_pkt_ack_reason_to_str(reason), static_cast<unsigned long long>(L),
            static_cast<unsigned long long>(t->largest_sent));
    return;
  }
  const bool largest_new = L > t->largest_acked;
  if (largest_new) t->largest_acked = L;
  lookup_lost_windows(t, ack, L, largest_new);

  // Mark the acknowledged packets from the largest number down, walking the
  // send list and the runs together: no set of numbers is made, whatever the
  // ranges say.
  osm_list_t* head = osm_array_head(t->send_list);
  {
    run_walk w(ack, L);
    bool have_run = w.next();
    for (osm_list_t* n = head->prev; n != head; n = n->prev) {
      cir_mxtp_packet_t* p = pkt_of(n);
      p->ack_mark = 0;
      if (p->packet_num > L) continue;
      if (p->packet_num == L) {
        p->ack_mark = 1;
        continue;
      }
      const int64_t x = static_cast<int64_t>(p->packet_num);
      while (have_run && w.lo > x) have_run = w.next();
      if (have_run && w.lo <= x && x <= w.hi) p->ack_mark = 1;
    }
  }

  bool matched = false;
  for (osm_list_t* n = head->next; n != head;) {
    osm_list_t* next = n->next;
    cir_mxtp_packet_t* p = pkt_of(n);
    if (p->packet_num > L) break;
    if (reason == CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT && p->packet_num == L && p->retrans_count != 0) {
      control_retrans_responsiveness(t, ack, p, now);
      matched = true;
    }
    if (p->ack_mark) {
      p->ack_mark = 0;
      if (p->retrans_count >= kMultiLossRetx && t->over_mul_loss_cnt > 0) {
        t->over_mul_loss_cnt--;
        OSM_LOG(OSM_LOG_DBG, kTag, "[%s] Acked multiple-lost packet, pn=%llu, lost_cnt=%u", t->name,
                static_cast<unsigned long long>(p->packet_num), t->over_mul_loss_cnt);
      }
      osm_list_t* dl = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_X_STRM_DATA);
      if (dl && t->ops.on_acked_data) {
        for (osm_list_t* e = dl->next; e != dl; e = e->next)
          t->ops.on_acked_data(static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(e->owner)->u.obj),
                               t->ops.user_data);
      }
      osm_array_elem_remove(t->send_list, static_cast<osm_array_elem_t*>(n->owner));
    }
    n = next;
  }
  if (reason == CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT && !matched)
    OSM_LOG(OSM_LOG_DBG, kTag, "[%s] received ack by %s, but there isn't %llu pkt in send list", t->name,
            cir_mxtp_pkt_ack_reason_to_str(reason), static_cast<unsigned long long>(L));
  update_qstage(t);
}

// Resend a lost packet; false when the transport cancelled it for lack of budget.
bool proc_lost_packet(cir_mxtp_txer_rt_t* t, cir_mxtp_txer_rt_ctx_t* ctx, cir_mxtp_packet_t* p, int64_t now_ns) {
  const uint64_t lost_num = p->packet_num;
  if (ctx->lost_wnd) osm_mvwnd_val_update(ctx->lost_wnd, &now_ns, static_cast<int64_t>(lost_num), nullptr);
  const int32_t r = t->ops.on_retx_pkt ? t->ops.on_retx_pkt(p, t->ops.user_data) : CIR_MXTP_TXER_RETX_NOT_RESENDABLE;
  if (r == CIR_MXTP_TXER_RETX_NOT_RESENDABLE) return true;
  if (r == CIR_MXTP_TXER_RETX_CANCELLED) return false;
  if (p->retrans_count == kMultiLossRetx) {
    t->over_mul_loss_cnt++;
    OSM_LOG(OSM_LOG_DBG, kTag, "[%s] Occurred multiple-lost packet, pn=%llu, lost_cnt=%u", t->name,
            static_cast<unsigned long long>(lost_num), t->over_mul_loss_cnt);
  }
  update_qstage(t);
  return true;
}

void loss_detect(cir_mxtp_txer_rt_t* t, uint64_t now) {
  const int64_t now_ns = ticks_to_ns(t, now);
  osm_list_t* head = osm_array_head(t->send_list);
  for (osm_list_t* n = head->next; n != head;) {
    cir_mxtp_packet_t* p = pkt_of(n);
    const uint64_t elapsed = now - p->timestamp;
    const uint32_t retx = p->retrans_count;
    cir_mxtp_txer_rt_ctx_t* ctx = retx == 0 ? &t->first : &t->repeat;
    bool lost = false;
    if (t->largest_acked > p->packet_num) {
      lost = elapsed > ctx->threshold;
      if (lost)
        OSM_LOG(OSM_LOG_INFO, kTag, "[%s] packet %llu (largest:%llu) is detected by loss (%llu > %llu), retx_cnt:%u",
                t->name, static_cast<unsigned long long>(p->packet_num),
                static_cast<unsigned long long>(t->largest_acked), static_cast<unsigned long long>(elapsed),
                static_cast<unsigned long long>(ctx->threshold), retx);
    } else {
      const uint64_t limit = (static_cast<uint64_t>(retx) + 2) * ctx->threshold;
      lost = elapsed > limit;
      if (lost)
        OSM_LOG(OSM_LOG_INFO, kTag, "[%s] packet %llu is detected by loss (%llu > %llu), retx_cnt:%u", t->name,
                static_cast<unsigned long long>(p->packet_num), static_cast<unsigned long long>(elapsed),
                static_cast<unsigned long long>(limit), retx);
    }
    if (!lost) {
      n = n->next;
      continue;
    }
    // The transport may register the resent packet again (at the tail) from
    // inside the call; this entry is removed afterwards.
    osm_obj_retain_default(p);
    const bool go_on = proc_lost_packet(t, ctx, p, now_ns);
    osm_list_t* next = n->next;
    if (go_on) osm_array_elem_remove(t->send_list, static_cast<osm_array_elem_t*>(n->owner));
    osm_obj_release_default(p);
    if (!go_on) break;
    n = next;
  }
  if (t->first.lost_wnd) osm_mvwnd_update(t->first.lost_wnd, &now_ns, nullptr);
  if (t->repeat.lost_wnd) osm_mvwnd_update(t->repeat.lost_wnd, &now_ns, nullptr);
}

}  // namespace

const char* cir_mxtp_txer_qstage_to_str(uint32_t qstage) {
  switch (qstage) {
    case CIR_MXTP_TXER_QSTAGE_DEFAULT: return "DEFAULT";
    case CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE: return "EMPTY_QUEUE";
    default: return "undef-cir-mxtp-txer-qstage";
  }
}

cir_mxtp_txer_rt_t* cir_mxtp_txer_rt_create(const char* name, osm_zone_t* zone, uint32_t clock_rate,
                                            uint32_t early_retx_wnd_ms, const cir_mxtp_txer_rt_ops_t* ops) {
  const char* n = name ? name : "";
  auto* t = static_cast<cir_mxtp_txer_rt_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_txer_rt_t)));
  if (!t || clock_rate == 0 || !osm_obj_init_with_zone(t, zone, "mxtp_txer_rt", txer_obj_release, t)) {
    osm_mem_release(t);
    OSM_LOG_ASSERT("[%s] Failed to create txer", n);
    return nullptr;
  }
  t->zone = zone;
  osm_strlcpy(t->name, sizeof(t->name), n);
  t->clock_rate = clock_rate;
  t->ack_enabled = true;
  t->max_ack_delay = ms_to_ticks(t, 25);
  if (ops) t->ops = *ops;
  const char* failure = nullptr;
  if (!(t->send_list = osm_array_create(zone)))
    failure = "array creation fail";
  else if (!ctx_init(t, &t->first, "First", 50, update_loss_detect_thre, early_retx_wnd_ms))
    failure = "first ctx";
  else if (!ctx_init(t, &t->repeat, "Repeat", 80, update_retrans_intv, early_retx_wnd_ms))
    failure = "cont ctx";
  if (failure) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to create txer (%s)", n, failure);
    osm_obj_release_default(t);
    return nullptr;
  }
  return t;
}

void cir_mxtp_txer_rt_release(cir_mxtp_txer_rt_t* txer) {
  if (txer) osm_obj_release_default(txer);
}

void cir_mxtp_txer_rt_enable_ack(cir_mxtp_txer_rt_t* t, bool enable) {
  if (!check(t, __func__) || t->ack_enabled == enable) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Enable ACK %s->%s", t->name, t->ack_enabled ? "on" : "off", enable ? "on" : "off");
  t->ack_enabled = enable;
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_saas_create(t->zone, enable);
  if (e) {
    if (t->ops.send_element) t->ops.send_element(e, t->ops.user_data);
    cir_mxtp_pkt_elem_release(e);
  }
  if (!enable) {
    osm_array_clear(t->send_list);
    t->over_mul_loss_cnt = 0;
    update_qstage(t);
  }
}

void cir_mxtp_txer_rt_proc_send_packet(cir_mxtp_txer_rt_t* t, cir_mxtp_packet_t* pkt, uint64_t now) {
  if (!check(t, __func__)) return;
  if (!pkt) {
    OSM_LOG_ASSERT("packet is invalid");
    return;
  }
  if (!t->ack_enabled) return;
  pkt->timestamp = now;
  osm_list_t* head = osm_array_head(t->send_list);
  osm_list_t* n = head->prev;
  while (n != head && pkt_of(n)->packet_num >= pkt->packet_num) n = n->prev;
  if (n == head)
    osm_array_obj_add_at(t->send_list, 0, pkt);
  else
    osm_array_obj_add_after(t->send_list, static_cast<osm_array_elem_t*>(n->owner), pkt);
  if (pkt->packet_num > t->largest_sent) t->largest_sent = pkt->packet_num;
}

void cir_mxtp_txer_rt_proc_rcvd_packet(cir_mxtp_txer_rt_t* t, cir_mxtp_packet_t* pkt, uint64_t now) {
  if (!check(t, __func__)) return;
  if (!pkt) {
    OSM_LOG_ASSERT("packet is invalid");
    return;
  }
  if (!t->ack_enabled || !cir_mxtp_packet_has_element(pkt, CIR_MXTP_PKT_ELEM_N_ACK)) return;
  cir_mxtp_pkt_elem_t* ack = cir_mxtp_packet_detach_element(pkt, CIR_MXTP_PKT_ELEM_N_ACK);
  if (!ack) return;
  received_ack(t, ack, now);
  cir_mxtp_pkt_elem_release(ack);
}

void cir_mxtp_txer_rt_proc_scheduled(cir_mxtp_txer_rt_t* t, uint64_t now) {
  if (!check(t, __func__) || !t->ack_enabled) return;
  if (t->last_loss_detect != 0 &&
      static_cast<int64_t>(now - t->last_loss_detect) < static_cast<int64_t>(t->first.threshold) / 2)
    return;
  loss_detect(t, now);
  t->last_loss_detect = now;
}

uint64_t cir_mxtp_txer_rt_proc_closing(cir_mxtp_txer_rt_t* t) {
  if (!check(t, __func__)) return 0;
  osm_list_t* head = osm_array_head(t->send_list);
  for (osm_list_t* n = head->next; n != head;) {
    osm_list_t* next = n->next;
    if (!cir_mxtp_packet_has_reliable_element(pkt_of(n)))
      osm_array_elem_remove(t->send_list, static_cast<osm_array_elem_t*>(n->owner));
    n = next;
  }
  return osm_array_get_count(t->send_list);
}

void cir_mxtp_txer_rt_update_rtt(cir_mxtp_txer_rt_t* t, uint64_t srtt) {
  if (!check(t, __func__)) return;
  t->srtt = srtt;
  t->first.update(t, 0, &t->first);
  t->repeat.update(t, 0, &t->repeat);
}

cir_mxtp_txer_rt_status_t cir_mxtp_txer_rt_get_first_status(cir_mxtp_txer_rt_t* t) {
  return check(t, __func__) ? t->first.status : cir_mxtp_txer_rt_status_t{};
}

cir_mxtp_txer_rt_status_t cir_mxtp_txer_rt_get_repeat_status(cir_mxtp_txer_rt_t* t) {
  return check(t, __func__) ? t->repeat.status : cir_mxtp_txer_rt_status_t{};
}

void cir_mxtp_txer_rt_get_largest_pkt_num(cir_mxtp_txer_rt_t* t, uint64_t* largest_sent, uint64_t* largest_acked) {
  if (!check(t, __func__)) return;
  if (largest_sent) *largest_sent = t->largest_sent;
  if (largest_acked) *largest_acked = t->largest_acked;
}

uint32_t cir_mxtp_txer_rt_get_over_mul_loss_pkt_cnt(cir_mxtp_txer_rt_t* t) {
  return check(t, __func__) ? t->over_mul_loss_cnt : 0;
}

uint32_t cir_mxtp_txer_rt_get_qstage(cir_mxtp_txer_rt_t* t) { return check(t, __func__) ? t->qstage : 0; }

uint64_t cir_mxtp_txer_rt_get_inflight(cir_mxtp_txer_rt_t* t) {
  return check(t, __func__) ? osm_array_get_count(t->send_list) : 0;
}

void cir_mxtp_txer_rt_log(cir_mxtp_txer_rt_t* t, osm_log_mmsg_t* msg) {
  if (!check(t, __func__) || !msg || !log_on(msg->level)) return;
  osm_log_msg_add(msg,
                  " [%s TXER.RT] PKT:%llu(acked:%llu), Inflight:%zu, QStage:%s, Over.loss:%u, "
                  "F.Retrans:%llu/%llu(early:%llu),wnd:%u, R.Retrans:%llu/%llu(early:%llu),wnd:%u",
                  t->name, static_cast<unsigned long long>(t->largest_sent),
                  static_cast<unsigned long long>(t->largest_acked), static_cast<size_t>(osm_array_get_count(t->send_list)),
                  cir_mxtp_txer_qstage_to_str(t->qstage), t->over_mul_loss_cnt,
                  static_cast<unsigned long long>(t->first.collection.valid),
                  static_cast<unsigned long long>(t->first.collection.total),
                  static_cast<unsigned long long>(t->first.collection.delivered_late),
                  static_cast<unsigned>(osm_mvwnd_get_count(t->first.lost_wnd)),
                  static_cast<unsigned long long>(t->repeat.collection.valid),
                  static_cast<unsigned long long>(t->repeat.collection.total),
                  static_cast<unsigned long long>(t->repeat.collection.delivered_late),
                  static_cast<unsigned>(osm_mvwnd_get_count(t->repeat.lost_wnd)));
}
