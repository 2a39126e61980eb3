#include "media/transport/cir_mxtp_rxer_rt.h"

#include "media/transport/cir_mxtp_rxer_rt_int.h"

#include "media/transport/cir_mxtp_packet_int.h"
#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "runtime/osm_str.h"


namespace {

const char kTag[] = "MXTP.RXER.RT";
const uint64_t kLargeSizeCount = 100;
const double kAckRoomLow = 0.5 * static_cast<double>(CIR_MXTP_ELEM_ENCODE_BUF_SIZE);
const double kAckRoomHigh = 0.9 * static_cast<double>(CIR_MXTP_ELEM_ENCODE_BUF_SIZE);

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }

uint64_t ms_to_ticks(const cir_mxtp_rxer_rt_t* r, double ms) {
  return static_cast<uint64_t>(ms / (1000.0 / r->clock_rate));
}
int64_t ticks_to_ns(const cir_mxtp_rxer_rt_t* r, uint64_t ticks) {
  return static_cast<int64_t>(static_cast<double>(ticks) * (1e9 / r->clock_rate));
}

cir_mxtp_packet_t* pkt_of(osm_list_t* n) {
  return static_cast<cir_mxtp_packet_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

bool check(cir_mxtp_rxer_rt_t* r, const char* func) {
  if (!r) osm_log_assert(func, __LINE__, "mxtp_rxer is invalid");
  return r != nullptr;
}

void rxer_obj_release(void* p) {
  auto* r = static_cast<cir_mxtp_rxer_rt_t*>(p);
  osm_array_release(r->rcvd_list);
  osm_mvwnd_release(r->rcvd_wnd);
  cir_mxtp_pkt_elem_release(r->saved_ack);
  osm_mem_release(r);
}

void set_ack_enabled(cir_mxtp_rxer_rt_t* r, bool enable) {
  if (r->ack_enabled == enable) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Enable ACK %s->%s", r->name, r->ack_enabled ? "on" : "off", enable ? "on" : "off");
  r->ack_enabled = enable;
}

void send_elem(cir_mxtp_rxer_rt_t* r, cir_mxtp_pkt_elem_t* e) {
  if (r->send) r->send(e, r->user_data);
}

void resend_saved(cir_mxtp_rxer_rt_t* r) {
  if (!r->resend_ack || !r->saved_ack) return;
  send_elem(r, r->saved_ack);
  cir_mxtp_pkt_elem_release(r->saved_ack);
  r->saved_ack = nullptr;
}

void save(cir_mxtp_rxer_rt_t* r, cir_mxtp_pkt_elem_t* ack) {
  if (!r->resend_ack || !cir_mxtp_pkt_elem_retain(ack)) return;
  cir_mxtp_pkt_elem_release(r->saved_ack);
  r->saved_ack = ack;
}

void update_ack_state(cir_mxtp_rxer_rt_t* r, bool not_cont, uint64_t now) {
  if (r->state == CIR_MXTP_RXER_ACK_STATE_LONG) {
    if (not_cont) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] transit to SHORT DELAYED state, curr_ts=%llu", r->name,
              static_cast<unsigned long long>(now));
      r->state = CIR_MXTP_RXER_ACK_STATE_SHORT;
      r->state_time = now;
    }
    return;
  }
  bool passed = false;
  const uint64_t count = osm_array_get_count(r->rcvd_list);
  if (count != 0) {
    osm_list_t* head = osm_array_head(r->rcvd_list);
    passed = count == pkt_of(head->prev)->packet_num - pkt_of(head->next)->packet_num + 1;
    if (passed)
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] transit to LONG DELAYED state (ALL RCVD), curr_ts=%llu", r->name,
              static_cast<unsigned long long>(now));
  }
  if (not_cont) {
    r->state_time = now;
    if (passed) r->state = CIR_MXTP_RXER_ACK_STATE_LONG;
    return;
  }
  if (now - r->state_time >= ms_to_ticks(r, 2000)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] transit to LONG DELAYED state (TIMEOUT), curr_ts=%llu", r->name,
            static_cast<unsigned long long>(now));
    r->state = CIR_MXTP_RXER_ACK_STATE_LONG;
    r->state_time = now;
  } else if (passed) {
    r->state = CIR_MXTP_RXER_ACK_STATE_LONG;
    r->state_time = now;
  }
}

struct inclusion {
  uint64_t original;
  uint64_t arrival;
  bool found;
};

cir_mxtp_pkt_elem_t* create_ack_element(cir_mxtp_rxer_rt_t* r, uint64_t now, uint32_t reason, inclusion* inc) {
  if (!r->ack_enabled) return nullptr;
  uint64_t late = 0;
  if (reason == CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT && inc) {
    osm_list_t* head = osm_mvwnd_head(r->rcvd_wnd);
    for (osm_list_t* n = head ? head->prev : nullptr; n && n != head; n = n->prev) {
      auto* e = static_cast<osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
      auto* p = static_cast<cir_mxtp_packet_t*>(e->u.obj);
      if (p->packet_num == inc->original) {
        late = inc->arrival - p->timestamp;
        inc->found = true;
        break;
      }
    }
  }
  cir_mxtp_pkt_elem_t* ack = cir_mxtp_pkt_ack_create(r->zone, r->largest, reason, late, now - r->largest_arrival);
  if (!ack) {
    OSM_LOG_ASSERT("Failed to create ack elem");
    return nullptr;
  }
  // Gap/ack pairs from the largest number down.
  uint64_t c = r->largest, run = 0, gap = 0;
  osm_list_t* head = osm_array_head(r->rcvd_list);
  for (osm_list_t* n = head->prev; n != head; n = n->prev) {
    const uint64_t e = pkt_of(n)->packet_num;
    if (e == c) continue;
    if (e + 1 == c) {
      ++run;
    } else {
      if (run > 0) cir_mxtp_pkt_ack_add_gapack_pair(ack, static_cast<uint32_t>(gap), static_cast<uint32_t>(run));
      gap = c - e - 1;
      run = 1;
    }
    c = e;
  }
  if (gap != 0 || run != 0) cir_mxtp_pkt_ack_add_gapack_pair(ack, static_cast<uint32_t>(gap), static_cast<uint32_t>(run));
  if (reason == CIR_MXTP_PKT_ACK_LARGE_SIZE) {
    const uint64_t pairs = cir_mxtp_pkt_ack_get_gapack_pair_count(ack);
    if (static_cast<double>(pairs * 8) < kAckRoomLow) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] gap-pair count is %zu, no need to send ACK", r->name, static_cast<size_t>(pairs));
      cir_mxtp_pkt_elem_release(ack);
      return nullptr;
    }
    if (static_cast<double>(pairs * 8) > kAckRoomHigh) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] gap-pair count is %zu, drop:(arr:%zu)", r->name, static_cast<size_t>(pairs),
              static_cast<size_t>(osm_array_get_count(r->rcvd_list)));
      cir_mxtp_pkt_elem_release(ack);
      osm_array_clear(r->rcvd_list);
      return nullptr;
    }
  }
  r->last_ack_time = now;
  osm_array_clear(r->rcvd_list);
  return ack;
}

cir_mxtp_pkt_elem_t* check_ack_timer(cir_mxtp_rxer_rt_t* r, uint64_t now) {
  if (!r->started) return nullptr;
  const bool is_long = r->state == CIR_MXTP_RXER_ACK_STATE_LONG;
  const uint64_t delay = is_long ? r->long_delay : r->short_delay;
  if (now - r->last_ack_time < delay) return nullptr;
  update_ack_state(r, false, now);
  return create_ack_element(
      r, now, is_long ? CIR_MXTP_PKT_ACK_LONG_DELAY_SCHEDULED : CIR_MXTP_PKT_ACK_SHORT_DELAY_SCHEDULED, nullptr);
}

}  // namespace

cir_mxtp_rxer_rt_t* cir_mxtp_rxer_rt_create(const char* name, osm_zone_t* zone, uint32_t clock_rate, bool resend_ack,
                                            cir_mxtp_rxer_rt_send_fn send_element, void* user_data) {
  const char* n = name ? name : "";
  auto* r = static_cast<cir_mxtp_rxer_rt_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_rxer_rt_t)));
  if (!r || clock_rate == 0 || !osm_obj_init_with_zone(r, zone, "mxtp_rxer_rt", rxer_obj_release, r)) {
    osm_mem_release(r);
    OSM_LOG_ASSERT("[%s] Failed to create rxer", n);
    return nullptr;
  }
  r->zone = zone;
  osm_strlcpy(r->name, sizeof(r->name), n);
  r->clock_rate = clock_rate;
  r->ack_enabled = true;
  r->resend_ack = resend_ack;
  r->long_delay = static_cast<uint32_t>(ms_to_ticks(r, 25));
  r->short_delay = static_cast<uint32_t>(ms_to_ticks(r, 10));
  r->send = send_element;
  r->user_data = user_data;
  if (!(r->rcvd_list = osm_array_create(zone))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to create rxer (rcvd array creation fail)", n);
    osm_obj_release_default(r);
    return nullptr;
  }
  if (!(r->rcvd_wnd = osm_mvwnd_create(zone, n, 3000ll * 1000000))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to create rxer (rcvd mvwnd creation fail)", n);
    osm_obj_release_default(r);
    return nullptr;
  }
  return r;
}

void cir_mxtp_rxer_rt_release(cir_mxtp_rxer_rt_t* rxer) {
  if (rxer) osm_obj_release_default(rxer);
}

void cir_mxtp_rxer_rt_enable_ack(cir_mxtp_rxer_rt_t* r, bool enable) {
  if (check(r, __func__)) set_ack_enabled(r, enable);
}

void cir_mxtp_rxer_rt_proc_rcvd_packet(cir_mxtp_rxer_rt_t* r, cir_mxtp_packet_t* pkt, uint64_t now, bool* duplicated) {
  if (!check(r, __func__)) return;
  if (!pkt) {
    OSM_LOG_ASSERT("packet is invalid");
    return;
  }
  if (!duplicated) {
    OSM_LOG_ASSERT("duplicated is invalid");
    return;
  }
  *duplicated = false;
  while (cir_mxtp_pkt_elem_t* e = cir_mxtp_packet_detach_element(pkt, CIR_MXTP_PKT_ELEM_R_SET_MAX_ACK_DELAY)) {
    const uint32_t mad = e->u.smad.max_ack_delay;  // taken as ticks
    if (mad != r->long_delay) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Update max ack delay, %u -> %u", r->name, r->long_delay, mad);
      r->long_delay = mad;
    }
    cir_mxtp_pkt_elem_release(e);
  }
  while (cir_mxtp_pkt_elem_t* e = cir_mxtp_packet_detach_element(pkt, CIR_MXTP_PKT_ELEM_R_SWITCH_ACK_ALL_STRM)) {
    set_ack_enabled(r, e->u.saas.enable);
    cir_mxtp_pkt_elem_release(e);
  }
  if (!r->ack_enabled) return;
  resend_saved(r);

  const uint64_t num = pkt->packet_num;
  osm_list_t* head = osm_array_head(r->rcvd_list);
  osm_list_t* n = head->prev;
  while (n != head && pkt_of(n)->packet_num > num) n = n->prev;
  if (n != head && pkt_of(n)->packet_num == num) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Duplicated packet number, pn=%llu (largest=%llu)", r->name,
            static_cast<unsigned long long>(num), static_cast<unsigned long long>(r->largest));
    return;
  }
  pkt->timestamp = now;
  if (n == head)
    osm_array_obj_add_at(r->rcvd_list, 0, pkt);
  else
    osm_array_obj_add_after(r->rcvd_list, static_cast<osm_array_elem_t*>(n->owner), pkt);
  if (!r->started) {
    r->started = true;
    r->last_ack_time = now;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] First received packet, pn=%llu, curr_ts=%llu", r->name,
            static_cast<unsigned long long>(num), static_cast<unsigned long long>(now));
  }
  const bool not_cont = num != r->largest + 1;
  update_ack_state(r, not_cont, now);
  if (num > r->largest) {
    r->largest = num;
    r->largest_arrival = now;
  }
  const int64_t now_ns = ticks_to_ns(r, now);
  osm_mvwnd_obj_update(r->rcvd_wnd, &now_ns, pkt, nullptr);

  cir_mxtp_pkt_elem_t* ack = nullptr;
  if (cir_mxtp_pkt_elem_t* inc = cir_mxtp_packet_detach_element(pkt, CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS)) {
    inclusion data{inc->u.incretx.original_pkt_num, now, false};
    ack = create_ack_element(r, now, CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT, &data);
    *duplicated = data.found;
    cir_mxtp_pkt_elem_release(inc);
  } else if (cir_mxtp_packet_has_element(pkt, CIR_MXTP_PKT_ELEM_R_STRM_CLOSE)) {
    ack = create_ack_element(r, now, CIR_MXTP_PKT_ACK_RCVD_TX_CLOSE, nullptr);
  } else if (osm_array_get_count(r->rcvd_list) > kLargeSizeCount) {
    ack = create_ack_element(r, now, CIR_MXTP_PKT_ACK_LARGE_SIZE, nullptr);
  }
  if (!ack && not_cont) ack = create_ack_element(r, now, CIR_MXTP_PKT_ACK_SHORT_DELAY_NOT_CONT_PKTS, nullptr);
  if (!ack) return;
  save(r, ack);
  send_elem(r, ack);
  cir_mxtp_pkt_elem_release(ack);
}

void cir_mxtp_rxer_rt_proc_send_packet(cir_mxtp_rxer_rt_t* r, cir_mxtp_packet_t* pkt, uint64_t now) {
  if (!check(r, __func__)) return;
  if (!pkt) {
    OSM_LOG_ASSERT("packet is invalid");
    return;
  }
  resend_saved(r);
  cir_mxtp_pkt_elem_t* ack = check_ack_timer(r, now);
  if (!ack) return;
  save(r, ack);
  cir_mxtp_packet_attach_element(pkt, ack);
  cir_mxtp_pkt_elem_release(ack);
}

void cir_mxtp_rxer_rt_proc_scheduled(cir_mxtp_rxer_rt_t* r, uint64_t now) {
  if (!check(r, __func__)) return;
  resend_saved(r);
  cir_mxtp_pkt_elem_t* ack = check_ack_timer(r, now);
  if (!ack) return;
  save(r, ack);
  send_elem(r, ack);
  cir_mxtp_pkt_elem_release(ack);
}

void cir_mxtp_rxer_rt_reset(cir_mxtp_rxer_rt_t* r) {
  if (!check(r, __func__)) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] reset reliable-transmission", r->name);
  r->largest = 0;
  r->largest_arrival = 0;
  osm_array_clear(r->rcvd_list);
  osm_mvwnd_clear(r->rcvd_wnd);
}

void cir_mxtp_rxer_rt_get_largest_pkt_num(cir_mxtp_rxer_rt_t* r, uint64_t* largest) {
  if (check(r, __func__) && largest) *largest = r->largest;
}

uint32_t cir_mxtp_rxer_rt_get_ack_state(cir_mxtp_rxer_rt_t* r) { return check(r, __func__) ? r->state : 0; }
uint32_t cir_mxtp_rxer_rt_get_long_ack_delay(cir_mxtp_rxer_rt_t* r) { return check(r, __func__) ? r->long_delay : 0; }
uint64_t cir_mxtp_rxer_rt_get_rcvd_count(cir_mxtp_rxer_rt_t* r) {
  return check(r, __func__) ? osm_array_get_count(r->rcvd_list) : 0;
}

void cir_mxtp_rxer_rt_log(cir_mxtp_rxer_rt_t* r, osm_log_mmsg_t* msg) {
  if (!check(r, __func__) || !msg || !log_on(msg->level)) return;
  osm_log_msg_add(msg, " [%s RXER.RT] state:%s, acked_pn:%llu", r->name,
                  r->state == CIR_MXTP_RXER_ACK_STATE_SHORT ? "SHORT" : "LONG",
                  static_cast<unsigned long long>(r->largest));
}
