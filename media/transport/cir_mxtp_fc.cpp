#include "media/transport/cir_mxtp_fc.h"

#include "media/transport/cir_mxtp_fc_int.h"
#include "media/transport/cir_mxtp_rw.h"
#include "runtime/osm_str.h"

namespace {

const char kTxTag[] = "MXTP.TXER.FC";
const char kRxTag[] = "MXTP.RXER.FC";

typedef unsigned long long ull;

// The largest offset the wire's varints carry: an announced maximum above it
// could not be encoded, and the packet carrying it would not build.
constexpr uint64_t kWireMaxOffset = (1ull << 62) - 1;

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }

uint64_t ms_to_ticks(uint32_t rate, double ms) { return static_cast<uint64_t>(ms / (1000.0 / rate)); }

bool check_tx(cir_mxtp_txer_fc_t* fc, const char* func) {
  if (!fc) osm_log_assert(func, __LINE__, "mxtp_txer is invalid");
  return fc != nullptr;
}
bool check_rx(cir_mxtp_rxer_fc_t* fc, const char* func) {
  if (!fc) osm_log_assert(func, __LINE__, "mxtp_rxer is invalid");
  return fc != nullptr;
}

void txer_obj_release(void* p) {
  auto* fc = static_cast<cir_mxtp_txer_fc_t*>(p);
  OSM_LOG(OSM_LOG_INFO, kTxTag, "%s:%p will be uninit", fc->name, p);
  osm_ostr_release(fc->service_id);
  osm_mem_release(fc);
}

void rxer_obj_release(void* p) {
  auto* fc = static_cast<cir_mxtp_rxer_fc_t*>(p);
  OSM_LOG(OSM_LOG_INFO, kRxTag, "%s:%p will be uninit", fc->name, p);
  osm_ostr_release(fc->service_id);
  osm_mem_release(fc);
}

void tx_transit(cir_mxtp_txer_fc_t* fc, uint32_t to) {
  if (fc->state == to) return;
  OSM_LOG(OSM_LOG_INFO, kTxTag, "[%s] transit state %s to %s", fc->name, cir_mxtp_txer_fc_state_to_str(fc->state),
          cir_mxtp_txer_fc_state_to_str(to));
  fc->state = to;
}

// Encodes the element and puts it into the packet; the packet keeps its own reference.
void attach(cir_mxtp_packet_t* pkt, cir_mxtp_pkt_elem_t* elem) {
  cir_mxtp_pkt_elem_encode(elem);
  cir_mxtp_packet_attach_element(pkt, elem);
}

void received_strmdata(cir_mxtp_rxer_fc_t* fc, cir_mxtp_pkt_elem_t* elem, uint64_t tick) {
  const uint64_t off = cir_mxtp_pkt_strmdata_get_offset(elem);
  const uint32_t len = cir_mxtp_pkt_strmdata_get_media_data_len(elem);
  if (!fc->first_data) {
    OSM_LOG(OSM_LOG_INFO, kRxTag, "[%s] update max_rcvd_bytes by first offset (%llu + %llu)", fc->name,
            static_cast<ull>(fc->max_rcvb), static_cast<ull>(off));
    fc->max_rcvb += off;
    fc->consumed_base = off;
    fc->first_data = true;
  }
  if (off + len > fc->max_rcvb) {
    OSM_LOG(OSM_LOG_MIN, kRxTag, "[%s] over receivable bytes exception, offset:%llu, data_len:%u > max_rcvd_bytes:%llu",
            fc->name, static_cast<ull>(off), len, static_cast<ull>(fc->max_rcvb));
    cir_mxtp_rxer_fc_report_over(fc, tick);
  }
  if (off > fc->rcvd_offset) fc->rcvd_offset = off;
  if (fc->update_by_request) {
    OSM_LOG(OSM_LOG_INFO, kRxTag, "[%s] completed to fumrb sending by requested", fc->name);
    fc->update_by_request = false;
  }
}

// An update element when one is due (the caller owns it), else null.
cir_mxtp_pkt_elem_t* check_and_create_fumrb_element(cir_mxtp_rxer_fc_t* fc, uint64_t tick, bool packet_ctx) {
  const bool by_time = fc->last_update_tick > 0 && tick >= fc->last_update_tick &&
                       tick - fc->last_update_tick >= ms_to_ticks(fc->clock_rate, CIR_MXTP_FC_UPDATE_MS);
  const bool by_amount = fc->rcvd_offset > fc->rcvd_offset_at_update &&
                         fc->rcvd_offset - fc->rcvd_offset_at_update > CIR_MXTP_FC_UPDATE_BYTES;
  if (!by_time && !by_amount) {
    if (fc->requested) {
      if (!packet_ctx && tick >= fc->request_tick && tick - fc->request_tick < fc->rtt / 2) return nullptr;
      fc->requested = false;
      fc->update_by_request = true;
      OSM_LOG(OSM_LOG_INFO, kRxTag, "[%s] start to fumrb sending by requested", fc->name);
    } else if (!(packet_ctx && fc->update_by_request && fc->consumed > 0)) {
      return nullptr;
    }
  }
  uint64_t new_max = fc->max_rcvb;
  if (fc->consumed > fc->consumed_base) new_max += fc->consumed - fc->consumed_base;
  // A stream that started near the top of the offset space (the window is
  // based at its first offset) can go no further than the wire does.
  if (new_max > kWireMaxOffset) new_max = kWireMaxOffset;
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_fumrb_create(fc->zone, fc->stream_id, fc->service_id, new_max);
  if (!e) {
    OSM_LOG(OSM_LOG_MIN, kRxTag, "[%s] failed to create a fumrb (new_max_receivable_bytes:%llu)", fc->name,
            static_cast<ull>(new_max));
    return nullptr;
  }
  OSM_LOG(OSM_LOG_DBG, kRxTag, "[%s] update max receivable bytes, %llu->%llu bytes (%llu - %llu)", fc->name,
          static_cast<ull>(fc->max_rcvb), static_cast<ull>(new_max), static_cast<ull>(fc->consumed),
          static_cast<ull>(fc->consumed_base));
  fc->max_rcvb = new_max;
  if (fc->consumed > fc->consumed_base) fc->consumed_base = fc->consumed;
  fc->consumed = 0;
  fc->last_update_tick = tick;
  fc->rcvd_offset_at_update = fc->rcvd_offset;
  return e;
}

}  // namespace

const char* cir_mxtp_txer_fc_state_to_str(uint32_t state) {
  switch (state) {
    case CIR_MXTP_TXER_FC_NORMAL:
      return "NORMAL";
    case CIR_MXTP_TXER_FC_RUNOUT:
      return "RUNOUT";
    case CIR_MXTP_TXER_FC_REQUESTED:
      return "REQUESTED";
    default:
      return "undef-cir-mxtp-txer-fc-state";
  }
}

// ---- send side -------------------------------------------------------------

cir_mxtp_txer_fc_t* cir_mxtp_txer_fc_create(const char* name, osm_zone_t* zone, osm_ostr_t* service_id,
                                            uint32_t stream_id, uint32_t clock_rate, cir_mxtp_fc_elem_sink_fn sink,
                                            void* user_data) {
  const char* n = name ? name : "";
  auto* fc = static_cast<cir_mxtp_txer_fc_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_txer_fc_t)));
  if (!fc || !osm_obj_init_with_zone(fc, zone, "mxtp_txer_fc", txer_obj_release, fc)) {
    osm_mem_release(fc);
    OSM_LOG_ASSERT("[%s] Failed to create txer", n);
    return nullptr;
  }
  osm_strlcpy(fc->name, sizeof(fc->name), n);
  if (!service_id || !osm_ostr_retain(service_id)) {
    OSM_LOG(OSM_LOG_MIN, kTxTag, "[%s] Failed to create txer (service id retain fail)", n);
    osm_obj_release_default(fc);
    return nullptr;
  }
  fc->service_id = service_id;
  fc->stream_id = stream_id;
  fc->clock_rate = clock_rate;
  fc->max_rcvb = CIR_MXTP_FC_INITIAL_WINDOW;
  fc->state = CIR_MXTP_TXER_FC_NORMAL;
  fc->sink = sink;
  fc->user_data = user_data;
  fc->zone = zone;
  return fc;
}

bool cir_mxtp_txer_fc_alloc_send_bytes(cir_mxtp_txer_fc_t* fc, uint64_t n) {
  if (!check_tx(fc, __func__)) return false;
  const uint64_t want = fc->offset + n;
  if (want >= fc->offset && want <= fc->max_rcvb) {
    fc->offset = want;
    return true;
  }
  OSM_LOG(OSM_LOG_DBG, kTxTag, "[%s] Run-out sending credit, need to request to updating max receivable bytes (%llu)",
          fc->name, static_cast<ull>(fc->max_rcvb));
  if (fc->state == CIR_MXTP_TXER_FC_NORMAL) tx_transit(fc, CIR_MXTP_TXER_FC_RUNOUT);
  return false;
}

void cir_mxtp_txer_fc_proc_send_packet(cir_mxtp_txer_fc_t* fc, cir_mxtp_packet_t* pkt, uint64_t tick) {
  (void)tick;
  if (!check_tx(fc, __func__)) return;
  if (!pkt) {
    OSM_LOG_ASSERT("packet is invalid");
    return;
  }
  if (fc->state != CIR_MXTP_TXER_FC_RUNOUT) return;
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_frmrb_create(fc->zone, fc->stream_id, fc->service_id);
  if (e) {
    attach(pkt, e);
    cir_mxtp_pkt_elem_release(e);
  }
  tx_transit(fc, CIR_MXTP_TXER_FC_REQUESTED);
}

void cir_mxtp_txer_fc_proc_rcvd_element(cir_mxtp_txer_fc_t* fc, cir_mxtp_pkt_elem_t* elem, uint64_t tick) {
  (void)tick;
  if (!check_tx(fc, __func__)) return;
  if (!elem) {
    OSM_LOG_ASSERT("element is invalid");
    return;
  }
  if (cir_mxtp_pkt_elem_get_type(elem) != CIR_MXTP_PKT_ELEM_N_FUP_MAX_RECVABLE_BYTES) return;
  const uint64_t v = cir_mxtp_pkt_fumrb_get_max_receivable_bytes(elem);
  OSM_LOG(OSM_LOG_DBG, kTxTag, "[%s] received UPDATE_MAX_RECVABLE_BYTES (%llu bytes)", fc->name, static_cast<ull>(v));
  if (v > fc->max_rcvb) fc->max_rcvb = v;
  if (fc->state == CIR_MXTP_TXER_FC_REQUESTED) tx_transit(fc, CIR_MXTP_TXER_FC_NORMAL);
}

void cir_mxtp_txer_fc_proc_scheduled(cir_mxtp_txer_fc_t* fc, uint64_t tick) {
  (void)tick;
  check_tx(fc, __func__);
}

void cir_mxtp_txer_fc_reset(cir_mxtp_txer_fc_t* fc) {
  if (!check_tx(fc, __func__)) return;
  OSM_LOG(OSM_LOG_INFO, kTxTag, "[%s] reset flow-control context", fc->name);
  fc->max_rcvb = CIR_MXTP_FC_INITIAL_WINDOW;
  fc->offset = 0;
  if (fc->state == CIR_MXTP_TXER_FC_REQUESTED) tx_transit(fc, CIR_MXTP_TXER_FC_NORMAL);
}

uint64_t cir_mxtp_txer_fc_get_offset(cir_mxtp_txer_fc_t* fc) { return check_tx(fc, __func__) ? fc->offset : 0; }
uint64_t cir_mxtp_txer_fc_get_max_receivable_bytes(cir_mxtp_txer_fc_t* fc) {
  return check_tx(fc, __func__) ? fc->max_rcvb : 0;
}
uint32_t cir_mxtp_txer_fc_get_state(cir_mxtp_txer_fc_t* fc) { return check_tx(fc, __func__) ? fc->state : 0; }

void cir_mxtp_txer_fc_log(cir_mxtp_txer_fc_t* fc, osm_log_mmsg_t* msg) {
  if (!check_tx(fc, __func__) || !msg || !log_on(msg->level)) return;
  osm_log_msg_add(msg, " [%s TXER.FC] state:%s, offset:%llu, max_rcvb:%llu", fc->name,
                  cir_mxtp_txer_fc_state_to_str(fc->state), static_cast<ull>(fc->offset),
                  static_cast<ull>(fc->max_rcvb));
}

void cir_mxtp_txer_fc_release(cir_mxtp_txer_fc_t* fc) {
  if (check_tx(fc, __func__)) osm_obj_release_default(fc);
}

// ---- receive side ----------------------------------------------------------

cir_mxtp_rxer_fc_t* cir_mxtp_rxer_fc_create(const char* name, osm_zone_t* zone, osm_ostr_t* service_id,
                                            uint32_t stream_id, uint32_t clock_rate, cir_mxtp_fc_elem_sink_fn sink,
                                            cir_mxtp_fc_over_fn on_over, void* user_data) {
  const char* n = name ? name : "";
  auto* fc = static_cast<cir_mxtp_rxer_fc_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_rxer_fc_t)));
  if (!fc || !osm_obj_init_with_zone(fc, zone, "mxtp_rxer_fc", rxer_obj_release, fc)) {
    osm_mem_release(fc);
    OSM_LOG_ASSERT("[%s] Failed to create rxer", n);
    return nullptr;
  }
  osm_strlcpy(fc->name, sizeof(fc->name), n);
  if (!service_id || !osm_ostr_retain(service_id)) {
    OSM_LOG(OSM_LOG_MIN, kRxTag, "[%s] Failed to create rxer (service id retain fail)", n);
    osm_obj_release_default(fc);
    return nullptr;
  }
  fc->service_id = service_id;
  fc->stream_id = stream_id;
  fc->clock_rate = clock_rate;
  fc->ack = true;
  fc->max_rcvb = CIR_MXTP_FC_INITIAL_WINDOW;
  fc->sink = sink;
  fc->on_over = on_over;
  fc->user_data = user_data;
  fc->zone = zone;
  return fc;
}

void cir_mxtp_rxer_fc_proc_rcvd_element(cir_mxtp_rxer_fc_t* fc, cir_mxtp_pkt_elem_t* elem, uint64_t tick) {
  if (!check_rx(fc, __func__)) return;
  if (!elem) {
    OSM_LOG_ASSERT("element is invalid");
    return;
  }
  const uint32_t type = cir_mxtp_pkt_elem_get_type(elem);
  if (type == CIR_MXTP_PKT_ELEM_R_FREQ_MAX_RECVABLE_BYTES) {
    OSM_LOG(OSM_LOG_INFO, kRxTag, "[%s] received REQ_MAX_RECVABLE_BYTES", fc->name);
    fc->requested = true;
    fc->request_tick = tick;
  } else if (type == CIR_MXTP_PKT_ELEM_X_STRM_DATA) {
    if (fc->last_update_tick == 0) fc->last_update_tick = tick;
    received_strmdata(fc, elem, tick);
  }
}

void cir_mxtp_rxer_fc_proc_send_packet(cir_mxtp_rxer_fc_t* fc, cir_mxtp_packet_t* pkt, uint64_t tick) {
  if (!check_rx(fc, __func__)) return;
  if (!pkt) {
    OSM_LOG_ASSERT("packet is invalid");
    return;
  }
  cir_mxtp_pkt_elem_t* e = check_and_create_fumrb_element(fc, tick, true);
  if (!e) return;
  attach(pkt, e);
  cir_mxtp_pkt_elem_release(e);
}

void cir_mxtp_rxer_fc_proc_scheduled(cir_mxtp_rxer_fc_t* fc, uint64_t tick) {
  if (!check_rx(fc, __func__) || fc->ack) return;
  cir_mxtp_pkt_elem_t* e = check_and_create_fumrb_element(fc, tick, false);
  if (!e) return;
  if (fc->sink) fc->sink(fc->user_data, e);
  cir_mxtp_pkt_elem_release(e);
}

void cir_mxtp_rxer_fc_consume_data(cir_mxtp_rxer_fc_t* fc, uint64_t end_offset) {
  if (!check_rx(fc, __func__)) return;
  if (end_offset > fc->consumed) fc->consumed = end_offset;
}

void cir_mxtp_rxer_fc_enable_ack(cir_mxtp_rxer_fc_t* fc, bool on) {
  if (!check_rx(fc, __func__)) return;
  if (fc->ack != on)
    OSM_LOG(OSM_LOG_INFO, kRxTag, "[%s] Switch ACK %s->%s", fc->name, fc->ack ? "on" : "off", on ? "on" : "off");
  fc->ack = on;
}

void cir_mxtp_rxer_fc_update_rtt(cir_mxtp_rxer_fc_t* fc, uint64_t rtt) {
  if (check_rx(fc, __func__)) fc->rtt = rtt;
}

void cir_mxtp_rxer_fc_reset(cir_mxtp_rxer_fc_t* fc) {
  if (!check_rx(fc, __func__)) return;
  OSM_LOG(OSM_LOG_INFO, kRxTag, "[%s] reset flow-control context", fc->name);
  fc->rcvd_offset = 0;
  fc->max_rcvb = CIR_MXTP_FC_INITIAL_WINDOW;
  fc->consumed = 0;
  fc->consumed_base = 0;
  fc->update_by_request = false;
  fc->requested = false;
  fc->request_tick = 0;
  fc->last_update_tick = 0;
  fc->rcvd_offset_at_update = 0;
}

uint64_t cir_mxtp_rxer_fc_get_offset(cir_mxtp_rxer_fc_t* fc) { return check_rx(fc, __func__) ? fc->rcvd_offset : 0; }
uint64_t cir_mxtp_rxer_fc_get_max_receivable_bytes(cir_mxtp_rxer_fc_t* fc) {
  return check_rx(fc, __func__) ? fc->max_rcvb : 0;
}
uint64_t cir_mxtp_rxer_fc_get_window(cir_mxtp_rxer_fc_t* fc) {
  if (!check_rx(fc, __func__)) return 0;
  return fc->max_rcvb > fc->consumed_base ? fc->max_rcvb - fc->consumed_base : 0;
}

void cir_mxtp_rxer_fc_report_over(cir_mxtp_rxer_fc_t* fc, uint64_t tick) {
  if (!check_rx(fc, __func__) || !fc->on_over) return;
  const uint64_t gap = ms_to_ticks(fc->clock_rate, CIR_MXTP_FC_OVER_REPORT_MS);
  if (tick >= fc->last_over_tick && tick - fc->last_over_tick <= gap) return;
  fc->on_over(fc->user_data);
  fc->last_over_tick = tick;
}

void cir_mxtp_rxer_fc_log(cir_mxtp_rxer_fc_t* fc, osm_log_mmsg_t* msg) {
  if (!check_rx(fc, __func__) || !msg || !log_on(msg->level)) return;
  osm_log_msg_add(msg, " [%s RXER.FC] offset:%llu, max_rcvb:%llu, sent_fumrb_offset:%llu, consumed:%llu (%llu)",
                  fc->name, static_cast<ull>(fc->rcvd_offset), static_cast<ull>(fc->max_rcvb),
                  static_cast<ull>(fc->rcvd_offset_at_update), static_cast<ull>(fc->consumed_base),
                  static_cast<ull>(fc->consumed));
}

void cir_mxtp_rxer_fc_release(cir_mxtp_rxer_fc_t* fc) {
  if (check_rx(fc, __func__)) osm_obj_release_default(fc);
}
