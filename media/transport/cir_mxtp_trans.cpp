// The MXTP transport object: creation, attributes, opening (the two media
// lines with their RTP flows, the reliability objects and the 10 ms
// scheduler timer), closing with its drain check, the seven controls, event
// subscriptions, session creation and rejection, statistics with the close
// log, and destruction. The scheduler tick and the packet path are in
// cir_mxtp_trans_path.cpp.
//
// Public operations check their arguments and the state on the caller's
// thread, then run their handler on the base instance's task queue: most
// synchronously (inline when the caller already runs there), controls of
// mode 2 posted. Every handler below runs on that queue.
#include "media/transport/cir_mxtp_trans.h"

#include <cstdio>
#include <cstring>

#include "media/core/cir_task.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_mxtp_sess_rx.h"
#include "media/transport/cir_mxtp_stream_int.h"
#include "media/transport/cir_mxtp_trans_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "MXTP.T";
const char kStatTag[] = "CIR_STAT";

typedef unsigned long long ull;

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }
uint32_t state_of(const cir_mxtp_trans_t* t) { return t->state.load(std::memory_order_relaxed); }
const char* state_name(const cir_mxtp_trans_t* t) { return cir_mxtp_trans_status_to_str(state_of(t)); }
void set_state(cir_mxtp_trans_t* t, uint32_t s) { t->state.store(s, std::memory_order_relaxed); }
osm_zone_t* zone_of(cir_mxtp_trans_t* t) { return cir_mxtp_base_inst_get_zone(t->base); }
osm_taskqueue_t* queue_of(cir_mxtp_trans_t* t) { return cir_mxtp_base_inst_get_taskqueue(t->base); }

void invalid_status(cir_mxtp_trans_t* t, const char* op) {
  OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to %s, invalid status, curr=%s", t->name, op, state_name(t));
}

bool check_trans(cir_mxtp_trans_t* t, const char* func) {
  if (!t) osm_log_assert(func, __LINE__, "mxtp_trans is invalid");
  return t != nullptr;
}

osm_ova_t* make_ova(cir_mxtp_trans_t* t, const char* label) {
  osm_ova_t* ova = osm_ova_create(cir_mxtp_base_inst_get_ova_pool(t->base), 1, label);
  if (!ova) OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] Failed to create ova", t->name);
  return ova;
}

uint64_t ms_to_ticks(uint32_t ms, uint32_t clock_rate) {
  return static_cast<uint64_t>(static_cast<double>(ms) * clock_rate / 1000.0);
}

void fire_void(cir_mxtp_trans_t* t, uint32_t id) {
  _cir_mxtp_base_inst_fire_event_with_void_param(t->base, t, id, nullptr);
}

// Calls fn(session) for every session of a direction map; fn must not
// change the map.
template <class Fn>
void each_session(osm_hashmap_t* map, const Fn& fn) {
  if (!map) return;
  osm_hashmap_foreach_obj(
      map,
      [](void* ctx, const void*, size_t, void* obj) {
        (*static_cast<const Fn*>(ctx))(static_cast<cir_mxtp_sess_t*>(obj));
      },
      const_cast<Fn*>(&fn));
}

cir_mxtp_sess_t* find_session(osm_hashmap_t* map, const char* key) {
  void* obj = nullptr;
  return osm_hashmap_get_objpt(map, key, strlen(key) + 1, &obj) ? static_cast<cir_mxtp_sess_t*>(obj) : nullptr;
}

// ---- subscriptions ---------------------------------------------------------------

// One subscription ("subscriber.mxtpevent").
struct mxtp_sub {
  osm_obj_t obj;
  void* subscriber;  // retained when given
  uint32_t event_id;
  osm_evtq_handler_t callback;
  osm_list_t link;  // owner = this record
};

void sub_destroy(void* p) {
  auto* s = static_cast<mxtp_sub*>(p);
  osm_obj_release(s->subscriber, kTag, "--", __LINE__);
  osm_mem_release(s);
}

// The ids one subscription stands for.
int sub_ids(uint32_t id, uint32_t out[13]) {
  if (id != CIR_EVENT_MXTP_CLASS) {
    out[0] = id;
    return 1;
  }
  int n = 0;
  for (uint32_t e = CIR_EVENT_MXTP_TRANS_OPENED; e <= CIR_EVENT_MXTP_SESS_REPORT_STAT; ++e) out[n++] = e;
  return n;
}

const char* subscriber_text(void* subscriber) {
  return subscriber ? static_cast<osm_obj_t*>(subscriber)->label : "null";
}

mxtp_sub* find_sub(cir_mxtp_trans_t* t, uint32_t id, void* subscriber, osm_evtq_handler_t callback) {
  for (osm_list_t* n = t->subscribers.next; n != &t->subscribers; n = n->next) {
    auto* s = static_cast<mxtp_sub*>(n->owner);
    if (s->subscriber == subscriber && s->callback == callback && s->event_id == id) return s;
  }
  return nullptr;
}

void drop_sub(cir_mxtp_trans_t* t, mxtp_sub* s) {
  osm_evtq_t* q = cir_mxtp_base_inst_get_delegate_evtqueue(t->base);
  if (q) {
    uint32_t ids[13];
    const int n = sub_ids(s->event_id, ids);
    for (int i = 0; i < n; ++i) osm_evtq_unregist_int(q, s->subscriber, ids[i], s->callback);
  }
  osm_list_unlink(&s->link);
  osm_obj_release(s, kTag, "--", __LINE__);
}

bool subscribe_event(cir_mxtp_trans_t* t, uint32_t id, void* subscriber, osm_evtq_handler_t callback, void* user) {
  if (find_sub(t, id, subscriber, callback)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] already subscribed event_id[%s], subscriber[%s], callback[%p]", t->name,
            cir_event_id_name(id), subscriber_text(subscriber), reinterpret_cast<void*>(callback));
    return false;
  }
  osm_evtq_t* q = cir_mxtp_base_inst_get_delegate_evtqueue(t->base);
  // Without the queue the callback could never be reached: refused, not kept silently.
  if (!q) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to subscribe event_id[%s], the delegate evtq is null", t->name,
            cir_event_id_name(id));
    return false;
  }
  auto* s = static_cast<mxtp_sub*>(osm_mem_calloc(zone_of(t), 8, 1, sizeof(mxtp_sub)));
  if (!s) return false;
  if (subscriber && !osm_obj_retain(subscriber, kTag, "--", __LINE__)) {
    osm_mem_release(s);
    return false;
  }
  osm_obj_init(s, "subscriber.mxtpevent", sub_destroy, s);
  s->subscriber = subscriber;
  s->event_id = id;
  s->callback = callback;
  osm_list_init(&s->link, s);
  osm_list_insert_before(&t->subscribers, &s->link);
  uint32_t ids[13];
  const int n = sub_ids(id, ids);
  for (int i = 0; i < n; ++i) osm_evtq_regist_int(q, subscriber, ids[i], callback, user, nullptr);
  return true;
}

bool unsubscribe_event(cir_mxtp_trans_t* t, uint32_t id, void* subscriber, osm_evtq_handler_t callback) {
  mxtp_sub* s = find_sub(t, id, subscriber, callback);
  if (!s) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Maybe already unsubscribed event_id[%s], subscriber[%s], callback[%p]",
            cir_event_id_name(id), subscriber_text(subscriber), reinterpret_cast<void*>(callback));
    return false;
  }
  drop_sub(t, s);
  return true;
}

// ---- services ---------------------------------------------------------------------

void service_destroy(void* p) {
  auto* s = static_cast<cir_mxtp_trans_service_t*>(p);
  osm_array_release(s->tx_sessions);
  osm_array_release(s->rx_sessions);
  osm_mem_release(s);
}

// The service entry of the id, made on first use; borrowed (the map holds it).
cir_mxtp_trans_service_t* prepare_service(cir_mxtp_trans_t* t, const char* service_id) {
  void* obj = nullptr;
  const size_t keylen = strlen(service_id) + 1;
  if (osm_hashmap_get_objpt(t->services, service_id, keylen, &obj)) return static_cast<cir_mxtp_trans_service_t*>(obj);
  osm_zone_t* zone = zone_of(t);
  auto* s = static_cast<cir_mxtp_trans_service_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_trans_service_t)));
  if (!s) return nullptr;
  osm_obj_init(s, service_id, service_destroy, s);
  s->tx_sessions = osm_array_create(zone);
  s->rx_sessions = osm_array_create(zone);
  if (!s->tx_sessions || !s->rx_sessions) {
    osm_obj_release_default(s);
    return nullptr;
  }
  osm_hashmap_set_objpt(t->services, service_id, keylen, s);
  osm_array_obj_add(t->service_order, s);
  osm_obj_release_default(s);
  OSM_LOG(OSM_LOG_INFO, kTag, "New MXTP service is created, service_id:%s", service_id);
  return s;
}

// ---- direction contexts -------------------------------------------------------------

bool dir_ctx_init(cir_mxtp_trans_t* t, cir_mxtp_trans_dir_ctx_t* d) {
  d->sessions = osm_hashmap_create_with_zone(zone_of(t), "MXTP.dir.ctx", 2);
  if (!d->sessions) OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create map of session");
  return d->sessions != nullptr;
}

bool dir_ctx_open(cir_mxtp_trans_t* t, cir_mxtp_trans_dir_ctx_t* d, bool tx) {
  osm_taskqueue_t* q = queue_of(t);
  d->line = cir_media_line_create("mxtp.ml", q, cir_mxtp_base_inst_get_frame_zone(t->base),
                                  cir_mxtp_base_inst_get_ova_pool(t->base));
  if (!d->line) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open, fail to create medialine");
    return false;
  }
  cir_flow_rtp_receiver_init_t rx_init = {nullptr, 1};
  d->flow = cir_mod_factory_create_flow(t->factory, tx ? "rtp_sender" : "rtp_receiver", nullptr, true, q,
                                        t->internal_evtq, tx ? nullptr : &rx_init, nullptr);
  if (!d->flow) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open, fail to create rtp flow");
    return false;
  }
  if (cir_media_line_build(d->line, d->attr.ssrc, d->flow, CIR_MODULE_LIST_END) != 1 ||
      cir_media_line_attach_target_callback(
          d->line, t, tx ? _cir_mxtp_trans_on_rtp_tx_completed_media : _cir_mxtp_trans_on_rtp_rx_completed_media) != 1 ||
      !cir_module_list_open(d->line, &d->attr) || !cir_module_list_start(d->line) || !cir_media_line_start(d->line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to open, fail to start %s line", t->name, tx ? "tx" : "rx");
    return false;
  }
  return true;
}

void dir_ctx_stop(cir_mxtp_trans_dir_ctx_t* d) {
  if (!d->line) return;
  cir_media_line_stop(d->line);
  cir_module_list_stop(d->line);
  cir_module_list_close(d->line);
}

void dir_ctx_remote_restart(cir_mxtp_trans_t* t, cir_mxtp_trans_dir_ctx_t* d) {
  cir_frame_t* f =
      cir_frame_create_signal(cir_mxtp_base_inst_get_frame_zone(t->base), CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--",
                              __LINE__);
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    return;
  }
  const int32_t r = cir_media_line_run_z(d->line, f);
  if (r < 0) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run line for sending frame: res=%s", cir_result_name(r));
  cir_frame_release(f, nullptr, kTag);
}

void dir_ctx_release(cir_mxtp_trans_dir_ctx_t* d) {
  cir_module_release(d->flow);
  d->flow = nullptr;
  cir_media_line_release(d->line);
  d->line = nullptr;
  osm_hashmap_release(d->sessions);
  d->sessions = nullptr;
}

// ---- statistics ----------------------------------------------------------------------

// Fills the record; false when a flow did not answer its statistics (the
// other fields are filled all the same).
bool update_stat(cir_mxtp_trans_t* t) {
  cir_mxtp_trans_stat_t* st = &t->stat;
  st->stream_count = static_cast<uint32_t>(t->streams->count);
  const int64_t now = osm_time_get_mono_ns();
  st->duration_ms = now > t->open_time ? static_cast<uint64_t>(now - t->open_time) / OSM_NS_PER_MS : 0;
  if (t->txer) {
    const cir_mxtp_txer_rt_status_t f = cir_mxtp_txer_rt_get_first_status(t->txer);
    const cir_mxtp_txer_rt_status_t r = cir_mxtp_txer_rt_get_repeat_status(t->txer);
    st->first_total = f.total;
    st->first_valid = f.valid;
    st->first_late = f.delivered_late;
    st->repeat_total = r.total;
    st->repeat_valid = r.valid;
    st->repeat_late = r.delivered_late;
    cir_mxtp_txer_rt_get_largest_pkt_num(t->txer, &st->largest_sent, &st->largest_acked);
    st->over_mul_loss_cnt = cir_mxtp_txer_rt_get_over_mul_loss_pkt_cnt(t->txer);
  }
  if (t->rxer) cir_mxtp_rxer_rt_get_largest_pkt_num(t->rxer, &st->largest_rcvd);
  bool ok = true;
  cir_node_rtp_tx_stat_t txs{};
  cir_module_t* txf = t->tx.flow;
  if (txf && txf->def.ops.getstat && txf->def.ops.getstat(txf, &txs) && txs.kind == CIR_NODE_STAT_KIND_RTP_TX) {
    st->rtp_tx = txs.rec;
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(tx.fl_rtp)");
    ok = false;
  }
  cir_node_rtp_rx_stat_t rxs{};
  cir_module_t* rxf = t->rx.flow;
  if (rxf && rxf->def.ops.getstat && rxf->def.ops.getstat(rxf, &rxs) && rxs.kind == CIR_NODE_STAT_KIND_RTP_RX) {
    st->rtp_rx = rxs.rec;
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(rx.fl_rtp)");
    ok = false;
  }
  st->active_frames = static_cast<uint32_t>(cir_frame_zone_get_live_frames(cir_mxtp_base_inst_get_frame_zone(t->base)));
  return ok;
}

void log_stat(cir_mxtp_trans_t* t) {
  if (!log_on(OSM_LOG_INFO)) return;
  const cir_mxtp_trans_stat_t* st = &t->stat;
  osm_ostr_t* txt = osm_ostr_create(zone_of(t));
  if (!txt) return;
  const int hdr = osm_log_get_header_len();
  char buf[128];
  osm_log_mmsg_t msg;
  memset(&msg, 0, sizeof(msg));
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kStatTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_mxtp_trans_stat_t", t->name);
  osm_log_msg_add(&msg, "Count of MXTP stream(osm_uint_t): %u", st->stream_count);
  osm_log_msg_add(&msg, "Count of retransmitted packet(osm_uint64_t): %llu", static_cast<ull>(st->retx_pkt_count));
  osm_log_msg_add(&msg, "Bytes of retransmitted packet(osm_uint64_t): %llu", static_cast<ull>(st->retx_pkt_bytes));
  osm_log_msg_add(&msg, "Duration (ms)(osm_time_t): %llu", static_cast<ull>(st->duration_ms));
  osm_log_msg_add(&msg, "Count of total retrans(First ctx)(osm_uint64_t): %llu", static_cast<ull>(st->first_total));
  osm_log_msg_add(&msg, "Count of valid retrans(First ctx)(osm_uint64_t): %llu", static_cast<ull>(st->first_valid));
  osm_log_msg_add(&msg, "Count of valid retrans but delivered lately(First ctx)(osm_uint64_t): %llu",
                  static_cast<ull>(st->first_late));
  osm_log_msg_add(&msg, "Count of total retrans(Repeat ctx)(osm_uint64_t): %llu", static_cast<ull>(st->repeat_total));
  osm_log_msg_add(&msg, "Count of valid retrans(Repeat ctx)(osm_uint64_t): %llu", static_cast<ull>(st->repeat_valid));
  osm_log_msg_add(&msg, "Count of valid retrans but delivered lately(Repeat ctx)(osm_uint64_t): %llu",
                  static_cast<ull>(st->repeat_late));
  osm_log_msg_add(&msg, "Target send rate (kbps)(osm_math_stu32_t): %s",
                  osm_math_stu32_print(&st->target_send_rate, buf, sizeof(buf)));
  osm_log_msg_add(&msg, "EWMA send rate (kbps)(osm_math_stu32_t): %s",
                  osm_math_stu32_print(&st->ewma_send_rate, buf, sizeof(buf)));
  osm_log_msg_add(&msg, "Smoothed RTT (ms)(osm_math_stu32_t): %s",
                  osm_math_stu32_print(&st->smoothed_rtt, buf, sizeof(buf)));
  cir_stat_rtp_tx_print(&st->rtp_tx, "%s", txt, hdr);
  osm_log_msg_add_lines(&msg, osm_ostr_get_str(txt) ? osm_ostr_get_str(txt) : "", "RTP-TX(cir_stat_rtp_tx_t): ");
  cir_stat_rtp_rx_print(&st->rtp_rx, "%s", txt, hdr);
  osm_log_msg_add_lines(&msg, osm_ostr_get_str(txt) ? osm_ostr_get_str(txt) : "", "RTP-RX(cir_stat_rtp_rx_t): ");
  osm_log_msg_add(&msg, "Count of active frame of internal frame zone(osm_uint_t): %u", st->active_frames);
  osm_log_msg_add(&msg, "Largest packet number (sent)(osm_uint64_t): %llu", static_cast<ull>(st->largest_sent));
  osm_log_msg_add(&msg, "Largest packet number (acked)(osm_uint64_t): %llu", static_cast<ull>(st->largest_acked));
  osm_log_msg_add(&msg, "Largest packet number (received)(osm_uint64_t): %llu", static_cast<ull>(st->largest_rcvd));
  osm_log_msg_add(&msg, "Count of over-multiple-loss packet(osm_uint_t): %u", st->over_mul_loss_cnt);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
  osm_ostr_release(txt);
}

// ---- controls ---------------------------------------------------------------------------

int32_t ctrl_req_stat_report(cir_mxtp_trans_t* t, osm_ova_t*) {
  cir_stat_t* stat = cir_stat_create(zone_of(t), "trans_stat", sizeof(cir_mxtp_trans_stat_t));
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create stat_data");
    return CIR_ERROR;
  }
  if (update_stat(t)) {
    memcpy(stat->data, &t->stat, sizeof(t->stat));
    stat->size = sizeof(t->stat);
    _cir_mxtp_base_inst_fire_event_with_data_param(t->base, t, CIR_EVENT_MXTP_TRANS_REPORT_STAT, stat);
  }
  cir_stat_release(stat);
  return CIR_OK;
}

int32_t ctrl_update_send_rate(cir_mxtp_trans_t* t, osm_ova_t* args) {
  const uint32_t kbps = osm_ova_next_as<uint32_t>(args);
  if (kbps != t->send.target_kbps) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Update send_rate, %u->%u kbps", t->send.target_kbps, kbps);
    t->send.target_kbps = kbps;
  }
  osm_math_stu32_update(&t->stat.target_send_rate, kbps);
  return CIR_OK;
}

int32_t ctrl_update_rtt(cir_mxtp_trans_t* t, osm_ova_t* args) {
  const uint32_t ms = osm_ova_next_as<uint32_t>(args);
  // The new sample weighs 0.9.
  t->srtt_ms = t->srtt_ms == 0 ? ms : static_cast<uint32_t>(0.1f * static_cast<float>(t->srtt_ms) +
                                                           0.9f * static_cast<float>(ms));
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] updated rtt=%u, smoothed=%u", t->name, ms, t->srtt_ms);
  osm_math_stu32_update(&t->stat.smoothed_rtt, t->srtt_ms);
  const uint32_t tx_rate = t->tx.attr.rtp.clock_rate;
  const uint32_t rx_rate = t->rx.attr.rtp.clock_rate;
  cir_mxtp_txer_rt_update_rtt(t->txer, ms_to_ticks(t->srtt_ms, tx_rate));
  const uint32_t srtt = t->srtt_ms;
  each_session(t->rx.sessions, [&](cir_mxtp_sess_t* s) { _cir_mxtp_sess_update_rtt(s, ms_to_ticks(srtt, rx_rate)); });
  each_session(t->tx.sessions, [&](cir_mxtp_sess_t* s) { _cir_mxtp_sess_update_rtt(s, ms_to_ticks(srtt, tx_rate)); });
  return CIR_OK;
}

int32_t ctrl_update_trans_type(cir_mxtp_trans_t* t, osm_ova_t* args) {
  const uint32_t type = osm_ova_next_as<uint32_t>(args);
  if (type == t->trans_type) return CIR_OK;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] update transport type=%u->%u", t->name, t->trans_type, type);
  t->trans_type = type;
  const bool ack = type != CIR_MXTP_TRANS_TYPE_NO_ACK;
  cir_mxtp_txer_rt_enable_ack(t->txer, ack);
  cir_mxtp_rxer_rt_enable_ack(t->rxer, ack);
  each_session(t->rx.sessions, [&](cir_mxtp_sess_t* s) { _cir_mxtp_sess_enable_ack(s, ack); });
  each_session(t->tx.sessions, [&](cir_mxtp_sess_t* s) { _cir_mxtp_sess_enable_ack(s, ack); });
  return CIR_OK;
}

int32_t ctrl_remote_restarted(cir_mxtp_trans_t* t, osm_ova_t* args) {
  const bool srtp_only = osm_ova_next_as<uint32_t>(args) != 0;
  const uint32_t dir = osm_ova_next_as<uint32_t>(args);
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] remote restarted, srtp_only: %s, dir: %s", t->name, srtp_only ? "TRUE" : "FALSE",
          cir_direction_to_str(dir));
  if (dir & CIR_DIRECTION_TX) dir_ctx_remote_restart(t, &t->tx);
  if (dir & CIR_DIRECTION_RX) dir_ctx_remote_restart(t, &t->rx);
  if (srtp_only) return CIR_OK;
  cir_mxtp_rxer_rt_reset(t->rxer);
  each_session(t->rx.sessions, [](cir_mxtp_sess_t* s) { _cir_mxtp_sess_remote_restart(s); });
  each_session(t->tx.sessions, [](cir_mxtp_sess_t* s) { _cir_mxtp_sess_remote_restart(s); });
  return CIR_OK;
}

int32_t ctrl_get_sent_bitrate(cir_mxtp_trans_t* t, osm_ova_t* args) {
  const uint32_t kind = osm_ova_next_as<uint32_t>(args);
  auto* out = osm_ova_next_as<uint32_t*>(args);
  if (kind != CIR_MXTP_TRANS_SENT_BITRATE_EWMA) return CIR_ERROR_INCORRECT_TYPE;
  if (!out) {
    OSM_LOG_ASSERT("sent_bitrate is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  *out = t->send.ewma_bits;
  return CIR_OK;
}

int32_t ctrl_use_xcast_ext(cir_mxtp_trans_t* t, osm_ova_t*) {
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] use x-cast extension", t->name);
  t->xcast = true;
  return CIR_OK;
}

const cir_mxtp_trans_ctrl_entry_t kCtrls[] = {
    {CIR_MXTP_TRANS_CTRL_REQ_STAT_REPORT, ctrl_req_stat_report, 2, 0},
    {CIR_MXTP_TRANS_CTRL_UPDATE_SEND_RATE, ctrl_update_send_rate, 2, 1},
    {CIR_MXTP_TRANS_CTRL_UPDATE_RTT, ctrl_update_rtt, 2, 1},
    {CIR_MXTP_TRANS_CTRL_UPDATE_TRANS_TYPE, ctrl_update_trans_type, 2, 1},
    {CIR_MXTP_TRANS_CTRL_REMOTE_RESTARTED, ctrl_remote_restarted, 2, 2},
    {CIR_MXTP_TRANS_CTRL_GET_SENT_BITRATE, ctrl_get_sent_bitrate, 1, 2},
    {CIR_MXTP_TRANS_CTRL_USE_XCAST_EXT, ctrl_use_xcast_ext, 2, 0},
};

// ---- opening --------------------------------------------------------------------------------

void log_attr(const cir_mxtp_trans_attr_t* a) {
  if (!log_on(OSM_LOG_INFO)) return;
  osm_log_mmsg_t msg;
  memset(&msg, 0, sizeof(msg));
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_mxtp_trans_attr_t", "Default Attributes");
  osm_log_msg_add(&msg, "Enable packet log(osm_bool_t): %u", a->enable_pkt_log);
  osm_log_msg_add(&msg, "Tick count for interval log(osm_uint_t): %u", a->interval_log_tick);
  osm_log_msg_add(&msg, "Maximum ACK delay (msec)(osm_uint_t): %u", a->max_ack_delay_ms);
  osm_log_msg_add(&msg, "Window length for send rate (msec)(osm_uint_t): %u", a->send_rate_wnd_ms);
  osm_log_msg_add(&msg, "Initial RTT (msec)(osm_uint_t): %u", a->initial_rtt_ms);
  osm_log_msg_add(&msg, "Maximum burst packet count(osm_uint_t): %u", a->max_burst_pkt_cnt);
  osm_log_msg_add(&msg, "Enable resend ACK(osm_bool_t): %u", a->enable_resend_ack);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

void log_media_attrs(cir_mxtp_trans_t* t) {
  if (!log_on(OSM_LOG_INFO)) return;
  osm_ostr_t* txt = osm_ostr_create(zone_of(t));
  if (!txt) return;
  osm_ostr_set(txt, "Cirra MXTP transport open log\n");
  osm_ostr_add(txt, -1, "** TX media attribute **\n");
  cir_media_attr_print(&t->tx.attr, txt);
  osm_ostr_add(txt, -1, "\n** RX media attribute **\n");
  cir_media_attr_print(&t->rx.attr, txt);
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, osm_ostr_get_str(txt) ? osm_ostr_get_str(txt) : "", "[%s] ", t->name);
  osm_ostr_release(txt);
}

void timer_final(void* arg) { osm_obj_release(arg, kTag, "--", __LINE__); }

void stop_timer(cir_mxtp_trans_t* t) {
  if (!t->timer) return;
  osm_tasktimer_cancel(t->timer);
  osm_tasktimer_release(t->timer);
  t->timer = nullptr;
}

int32_t open_transport(cir_mxtp_trans_t* t, const cir_media_attr_t* tx, const cir_media_attr_t* rx,
                       const cir_mxtp_trans_attr_t* attr) {
  if (state_of(t) != CIR_MXTP_TRANS_IDLE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open, invalid status: curr=%s", state_name(t));
    return CIR_ERROR_INVALID_STATUS;
  }
  // What a first opening built stays until the transport goes: it is not
  // opened over again.
  if (t->opened_once) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to open, the transport was opened before, curr=%s", t->name,
            state_name(t));
    return CIR_ERROR_INVALID_STATUS;
  }
  t->opened_once = true;
  if (attr) t->attr = *attr;
  log_attr(&t->attr);
  t->tx.attr = *tx;
  t->rx.attr = *rx;
  log_media_attrs(t);
  osm_zone_t* zone = zone_of(t);
  t->send.expired = osm_array_create(zone);
  t->send.wnd = osm_mvwnd_create(zone, "mxtp.sendbps", static_cast<int64_t>(t->attr.send_rate_wnd_ms) * OSM_NS_PER_MS);
  t->send.largest_pkt_num = 0;
  if (!t->send.expired || !t->send.wnd) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to init send context");
    return CIR_ERROR;
  }
  // A failure from here on leaves the transport IDLE with its lines stopped;
  // what was made stays until the transport goes.
  auto fail = [t] {
    dir_ctx_stop(&t->tx);
    dir_ctx_stop(&t->rx);
    return CIR_ERROR;
  };
  if (!dir_ctx_open(t, &t->tx, true) || !dir_ctx_open(t, &t->rx, false)) return fail();
  const cir_mxtp_txer_rt_ops_t ops = {_cir_mxtp_trans_on_retx_pkt, _cir_mxtp_trans_send_element_immediately,
                                      _cir_mxtp_trans_on_qstage, _cir_mxtp_trans_on_acked_data, t};
  const uint32_t rate = t->tx.attr.rtp.clock_rate;
  t->txer = cir_mxtp_txer_rt_create(t->obj.label, zone, rate, t->attr.early_retx_wnd_ms, &ops);
  t->rxer = cir_mxtp_rxer_rt_create(t->obj.label, zone, rate, t->attr.enable_resend_ack != 0,
                                    _cir_mxtp_trans_send_element_immediately, t);
  if (!t->txer || !t->rxer) return fail();
  stop_timer(t);
  // The timer holds the transport from now until it goes back to IDLE.
  if (!osm_obj_retain(t, kTag, "--", __LINE__)) return fail();
  const int64_t period = static_cast<int64_t>(CIR_MXTP_TRANS_TICK_MS) * OSM_NS_PER_MS;
  t->timer = osm_tasktimer_run(queue_of(t), _cir_mxtp_trans_process_by_scheduled, period, period, -1, nullptr,
                               timer_final, t);
  if (!t->timer) {
    osm_obj_release(t, kTag, "--", __LINE__);
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create timer");
    return fail();
  }
  t->open_time = osm_time_get_mono_ns();
  t->srtt_ms = t->attr.initial_rtt_ms;
  t->tick_count = 0;
  set_state(t, CIR_MXTP_TRANS_OPENED);
  fire_void(t, CIR_EVENT_MXTP_TRANS_OPENED);
  return CIR_OK;
}

// ---- closing -----------------------------------------------------------------------------------

void transit_to_closed(cir_mxtp_trans_t* t) {
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] transit to CLOSED", t->name);
  if (update_stat(t)) log_stat(t);
  stop_timer(t);
  dir_ctx_stop(&t->tx);
  dir_ctx_stop(&t->rx);
  // Nothing schedules the sessions any more: one still closing (waiting for
  // acknowledgements a refusing peer never gives) would never report CLOSED,
  // and its user would wait for it for good. Each reports it now, before
  // the transport's own CLOSED.
  each_session(t->tx.sessions, [](cir_mxtp_sess_t* s) { _cir_mxtp_sess_shutdown(s); });
  each_session(t->rx.sessions, [](cir_mxtp_sess_t* s) { _cir_mxtp_sess_shutdown(s); });
  set_state(t, CIR_MXTP_TRANS_IDLE);
  cir_stat_t* stat = cir_stat_create_with_data(zone_of(t), "mxtp.stat", &t->stat, sizeof(t->stat));
  _cir_mxtp_base_inst_fire_event_with_data_param(t->base, t, CIR_EVENT_MXTP_TRANS_CLOSED, stat);
  cir_stat_release(stat);
}

bool sessions_closed(cir_mxtp_trans_t* t) {
  bool closed = true;
  auto check = [&](cir_mxtp_sess_t* s) {
    const uint32_t st = cir_mxtp_sess_get_status(s);
    if (st != CIR_MXTP_SESS_CLOSED && st != CIR_MXTP_SESS_CREATED) closed = false;
  };
  each_session(t->tx.sessions, check);
  each_session(t->rx.sessions, check);
  return closed;
}

void check_closed_task(cir_task_ctx_t* c) {
  auto* t = static_cast<cir_mxtp_trans_t*>(c->obj);
  if (state_of(t) != CIR_MXTP_TRANS_CLOSING) return;
  const bool closed = sessions_closed(t);
  const uint64_t inflight = cir_mxtp_txer_rt_proc_closing(t->txer);
  if (inflight > 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] inflight packet is remaining, cnt=%zu", t->name, static_cast<size_t>(inflight));
  } else if (closed) {
    transit_to_closed(t);
    return;
  }
  if (osm_time_get_mono_ns() > t->closing_deadline) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] transport closing time is over, it will shutdown", t->name);
    transit_to_closed(t);
  }
}

int32_t close_transport(cir_mxtp_trans_t* t, uint32_t timeout_ms) {
  if (state_of(t) != CIR_MXTP_TRANS_OPENED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to close, invalid status: curr=%s", state_name(t));
    return CIR_ERROR_INVALID_STATUS;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] start close, timeout=%ums", t->name, timeout_ms);
  set_state(t, CIR_MXTP_TRANS_CLOSING);
  t->closing_deadline = osm_time_get_mono_ns() + static_cast<int64_t>(timeout_ms) * OSM_NS_PER_MS;
  fire_void(t, CIR_EVENT_MXTP_TRANS_CLOSING);
  auto close = [&](cir_mxtp_sess_t* s) {
    const uint32_t st = cir_mxtp_sess_get_status(s);
    if (st == CIR_MXTP_SESS_OPENED || st == CIR_MXTP_SESS_PAUSED) cir_mxtp_sess_close(s, nullptr, timeout_ms);
  };
  each_session(t->tx.sessions, close);
  each_session(t->rx.sessions, close);
  _cir_mxtp_trans_post_closing_check(t);
  return CIR_OK;
}

// ---- sessions ------------------------------------------------------------------------------

// Where a new session of a direction goes: its key, stream and service.
struct SessionPlace {
  char key[CIR_MXTP_TRANS_KEY_MAX + 1];
  cir_mxtp_stream_t* stream;
  cir_mxtp_trans_service_t* service;
};

// The checks a new session of the direction passes, and its stream (made for
// a send session, found for a receive session) and service; false, logged,
// when one fails.
bool prepare_session(cir_mxtp_trans_t* t, bool tx, uint32_t id, const char* svc, SessionPlace* p) {
  const char* dir = tx ? "TX" : "RX";
  if (state_of(t) != CIR_MXTP_TRANS_OPENED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create %s session, invalid status: curr=%s", dir, state_name(t));
    return false;
  }
  if (!_cir_mxtp_trans_make_key(p->key, sizeof(p->key), id, svc)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to create %s session, too long stream key, stream_id:%u, service_id:%.64s",
            t->name, dir, id, svc);
    return false;
  }
  if (find_session(tx ? t->tx.sessions : t->rx.sessions, p->key)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already existing %s session, stream_id:%u, service_id:%s", dir, id, svc);
    return false;
  }
  p->stream = _cir_mxtp_trans_get_stream(t, id, svc, tx);
  if (!p->stream) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stream, stream_id:%u, service_id:%s", id, svc);
    return false;
  }
  p->service = prepare_service(t, svc);
  if (!p->service) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get service, service_id:%s", svc);
    return false;
  }
  return true;
}

// The maps and the service hold the new session from now on; it takes the
// transport's acknowledgement mode and RTT.
void register_session(cir_mxtp_trans_t* t, bool tx, const SessionPlace* p, cir_mxtp_sess_t* s) {
  cir_mxtp_trans_dir_ctx_t* d = tx ? &t->tx : &t->rx;
  osm_hashmap_set_objpt(d->sessions, p->key, strlen(p->key) + 1, s);
  osm_array_obj_add(tx ? p->service->tx_sessions : p->service->rx_sessions, s);
  _cir_mxtp_sess_enable_ack(s, t->trans_type != CIR_MXTP_TRANS_TYPE_NO_ACK);
  _cir_mxtp_sess_update_rtt(s, ms_to_ticks(t->srtt_ms, d->attr.rtp.clock_rate));
}

cir_mxtp_sess_t* create_tx_session(cir_mxtp_trans_t* t, uint32_t id, const char* svc, uint32_t type) {
  SessionPlace p;
  if (!prepare_session(t, true, id, svc, &p)) return nullptr;
  cir_mxtp_sess_t* s = _cir_mxtp_sess_tx_create(t->name, p.stream, t->base, type, t->tx.attr.rtp.clock_rate);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create MXTP TX session");
    return nullptr;
  }
  register_session(t, true, &p, s);
  return s;
}

cir_mxtp_sess_t* create_rx_session(cir_mxtp_trans_t* t, uint32_t id, const char* svc, cir_mxtp_sess_rx_frame_fn fn,
                                   void* user) {
  SessionPlace p;
  if (!prepare_session(t, false, id, svc, &p)) return nullptr;
  cir_mxtp_sess_t* s = _cir_mxtp_sess_rx_create(t->name, p.stream, t->base, t->rx.attr.rtp.clock_rate, fn, user);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create MXTP RX session");
    return nullptr;
  }
  register_session(t, false, &p, s);
  // What the receive path parked here is the session's now.
  cir_mxtp_stream_t* stream = p.stream;
  if (stream->unaccepted) {
    stream->unaccepted = false;
    t->unaccepted_streams--;
  }
  t->parked_bytes -= stream->parked_bytes <= t->parked_bytes ? stream->parked_bytes : t->parked_bytes;
  stream->parked_bytes = 0;
  return s;
}

// A rejection passes the checks of a receive session.
bool reject_incoming_session(cir_mxtp_trans_t* t, uint32_t id, const char* svc, const char* reason) {
  SessionPlace p;
  if (!prepare_session(t, false, id, svc, &p)) return false;
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmclose_create(zone_of(t), _cir_mxtp_stream_get_stream_id(p.stream),
                                                         _cir_mxtp_stream_get_service_id(p.stream), CIR_DIRECTION_RX,
                                                         reason);
  if (!e) {
    OSM_LOG_ASSERT("Failed to create element");
    return false;
  }
  _cir_mxtp_trans_send_element_immediately(e, t);
  cir_mxtp_pkt_elem_release(e);
  // Nobody will take what the receive path parked for the stream: it goes,
  // and so does the stream's place among those waiting for acceptance, so
  // that rejected streams never keep a peer's new streams out.
  cir_mxtp_stream_t* stream = p.stream;
  while (cir_mxtp_pkt_elem_t* parked = _cir_mxtp_stream_take_pending_element(stream))
    cir_mxtp_pkt_elem_release(parked);
  if (stream->unaccepted) {
    stream->unaccepted = false;
    t->unaccepted_streams--;
  }
  t->parked_bytes -= stream->parked_bytes <= t->parked_bytes ? stream->parked_bytes : t->parked_bytes;
  stream->parked_bytes = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Rejected stream, stream_id:%u, service_id:%s, close_reason:%s", id, svc,
          reason ? reason : "");
  return true;
}

// ---- task handlers: ctx->obj is the transport ------------------------------------------

cir_mxtp_trans_t* trans_of(cir_task_ctx_t* c) { return static_cast<cir_mxtp_trans_t*>(c->obj); }
void set_out(cir_task_ctx_t* c, int32_t r) {
  c->result = static_cast<uint32_t>(r);
  if (c->out) *static_cast<int32_t*>(c->out) = r;
}
void set_out_ptr(cir_task_ctx_t* c, void* p) {
  if (c->out) *static_cast<void**>(c->out) = p;
}

void open_task(cir_task_ctx_t* c) {
  const auto* tx = osm_ova_next_as<const cir_media_attr_t*>(c->args);
  const auto* rx = osm_ova_next_as<const cir_media_attr_t*>(c->args);
  const auto* attr = osm_ova_next_as<const cir_mxtp_trans_attr_t*>(c->args);
  set_out(c, open_transport(trans_of(c), tx, rx, attr));
}
void close_task(cir_task_ctx_t* c) { set_out(c, close_transport(trans_of(c), osm_ova_next_as<uint32_t>(c->args))); }
void ctrl_task(cir_task_ctx_t* c) {
  auto* e = static_cast<const cir_mxtp_trans_ctrl_entry_t*>(c->data);
  set_out(c, e->handler(trans_of(c), c->args));
}
void tx_create_task(cir_task_ctx_t* c) {
  const uint32_t id = osm_ova_next_as<uint32_t>(c->args);
  const char* svc = osm_ova_next_as<const char*>(c->args);
  const uint32_t type = osm_ova_next_as<uint32_t>(c->args);
  set_out_ptr(c, create_tx_session(trans_of(c), id, svc, type));
}
void rx_create_task(cir_task_ctx_t* c) {
  const uint32_t id = osm_ova_next_as<uint32_t>(c->args);
  const char* svc = osm_ova_next_as<const char*>(c->args);
  auto fn = osm_ova_next_as<cir_mxtp_sess_rx_frame_fn>(c->args);
  void* user = osm_ova_next_as<void*>(c->args);
  set_out_ptr(c, create_rx_session(trans_of(c), id, svc, fn, user));
}
void reject_task(cir_task_ctx_t* c) {
  const uint32_t id = osm_ova_next_as<uint32_t>(c->args);
  const char* svc = osm_ova_next_as<const char*>(c->args);
  const char* reason = osm_ova_next_as<const char*>(c->args);
  set_out(c, reject_incoming_session(trans_of(c), id, svc, reason) ? 1 : 0);
}
void set_evtq_task(cir_task_ctx_t* c) {
  cir_mxtp_base_inst_set_delegate_evtqueue(trans_of(c)->base, osm_ova_next_as<osm_evtq_t*>(c->args));
}
void subscribe_task(cir_task_ctx_t* c) {
  const uint32_t id = osm_ova_next_as<uint32_t>(c->args);
  void* subscriber = osm_ova_next_as<void*>(c->args);
  auto cb = osm_ova_next_as<osm_evtq_handler_t>(c->args);
  void* user = osm_ova_next_as<void*>(c->args);
  set_out(c, subscribe_event(trans_of(c), id, subscriber, cb, user) ? 1 : 0);
}
void unsubscribe_task(cir_task_ctx_t* c) {
  const uint32_t id = osm_ova_next_as<uint32_t>(c->args);
  void* subscriber = osm_ova_next_as<void*>(c->args);
  auto cb = osm_ova_next_as<osm_evtq_handler_t>(c->args);
  set_out(c, unsubscribe_event(trans_of(c), id, subscriber, cb) ? 1 : 0);
}

// Runs the handler on the transport's queue (inline when already there) and
// releases the pack; false when it could not run.
bool run_sync(cir_mxtp_trans_t* t, cir_task_handler_t h, osm_ova_t* ova, void* out) {
  const bool ran = cir_taskqueue_run(queue_of(t), h, t, ova, nullptr, out, t, nullptr, nullptr);
  osm_ova_release(ova);
  return ran;
}

int32_t run_sync_result(cir_mxtp_trans_t* t, cir_task_handler_t h, osm_ova_t* ova) {
  int32_t r = CIR_ERROR;
  if (!run_sync(t, h, ova, &r)) r = CIR_ERROR;
  return r;
}

// The checks of the stream operations on the caller's thread; their pack
// with the stream id and service id put, or null.
osm_ova_t* stream_op_pack(cir_mxtp_trans_t* t, const char* func, uint32_t id, const char* svc, const char* op,
                          const char* label) {
  if (!check_trans(t, func)) return nullptr;
  if (id > CIR_MXTP_TRANS_MAX_STREAM_ID) {
    osm_log_assert(func, __LINE__, "stream_id <= kMxtpMaxStreamId is invalid");
    return nullptr;
  }
  if (!svc) {
    osm_log_assert(func, __LINE__, "service_id is invalid");
    return nullptr;
  }
  if (state_of(t) != CIR_MXTP_TRANS_OPENED) {
    invalid_status(t, op);
    return nullptr;
  }
  osm_ova_t* ova = make_ova(t, label);
  if (ova) {
    osm_ova_put(ova, id);
    osm_ova_put(ova, svc);
  }
  return ova;
}

// ---- destruction --------------------------------------------------------------------------------

void _mxtp_trans_obj_release(void* p) {
  OSM_TRACF_BEGIN();
  auto* t = static_cast<cir_mxtp_trans_t*>(p);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s:%p will be uninit", t->name, p);
  osm_array_release(t->send.expired);
  osm_mvwnd_release(t->send.wnd);
  cir_mxtp_txer_rt_release(t->txer);
  dir_ctx_release(&t->tx);
  cir_mxtp_rxer_rt_release(t->rxer);
  dir_ctx_release(&t->rx);
  if (t->subscribers.next) {
    while (!osm_list_is_empty(&t->subscribers)) drop_sub(t, static_cast<mxtp_sub*>(t->subscribers.next->owner));
  }
  osm_evtq_release(t->internal_evtq);
  cir_mod_factory_release(t->factory);
  osm_array_release(t->service_order);
  osm_hashmap_release(t->services);
  osm_hashmap_release(t->streams);
  cir_mxtp_base_inst_release(t->base);
  osm_mem_release(t);
  OSM_TRACF_END();
}

}  // namespace

// ---- internals shared with the path ---------------------------------------------------------

bool _cir_mxtp_trans_make_key(char* key, size_t size, uint32_t stream_id, const char* service_id) {
  const int n = snprintf(key, size, "%u|%s", stream_id, service_id ? service_id : "");
  return n >= 0 && static_cast<size_t>(n) <= CIR_MXTP_TRANS_KEY_MAX && static_cast<size_t>(n) < size;
}

cir_mxtp_stream_t* _cir_mxtp_trans_get_stream(cir_mxtp_trans_t* t, uint32_t stream_id, const char* service_id,
                                              bool create) {
  char key[CIR_MXTP_TRANS_KEY_MAX + 1];
  if (!_cir_mxtp_trans_make_key(key, sizeof(key), stream_id, service_id)) return nullptr;
  void* obj = nullptr;
  if (osm_hashmap_get_objpt(t->streams, key, strlen(key) + 1, &obj)) return static_cast<cir_mxtp_stream_t*>(obj);
  if (!create) return nullptr;
  cir_mxtp_stream_t* s = _cir_mxtp_stream_create(zone_of(t), stream_id, service_id);
  if (!s) return nullptr;
  osm_hashmap_set_objpt(t->streams, key, strlen(key) + 1, s);
  _cir_mxtp_stream_release(s);
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] New MXTP stream is created, stream_id:%u, service_id:%s", t->name, stream_id,
          service_id);
  return s;
}

uint64_t _cir_mxtp_trans_ticks(int64_t ns, uint32_t clock_rate) {
  if (ns <= 0) return 0;
  return static_cast<uint64_t>(static_cast<double>(ns) * clock_rate / 1e9);
}

void _cir_mxtp_trans_post_closing_check(cir_mxtp_trans_t* t) {
  cir_taskqueue_async(queue_of(t), check_closed_task, t, nullptr, nullptr, t, nullptr, nullptr);
}

// ---- public operations --------------------------------------------------------------------------

const char* cir_mxtp_trans_status_to_str(uint32_t status) {
  switch (status) {
    case CIR_MXTP_TRANS_IDLE:
      return "IDLE";
    case CIR_MXTP_TRANS_OPENED:
      return "OPENED";
    case CIR_MXTP_TRANS_CLOSING:
      return "CLOSING";
    default:
      return "undef-cir-mxtp-trans-st";
  }
}

void cir_mxtp_trans_attr_init(cir_mxtp_trans_attr_t* attr) {
  if (!attr) return;
  attr->enable_pkt_log = 0;
  attr->interval_log_tick = 100;
  attr->max_ack_delay_ms = 25;
  attr->send_rate_wnd_ms = 1000;
  attr->initial_rtt_ms = 50;
  attr->max_burst_pkt_cnt = CIR_MXTP_TRANS_MAX_BURST;
  attr->early_retx_wnd_ms = 2000;
  attr->enable_resend_ack = 0;
}

cir_mxtp_trans_t* cir_mxtp_trans_create(cir_inst_t* inst, const char* label, osm_zone_t* zone,
                                        cir_frame_zone_t* fzone, osm_taskqueue_t* taskq,
                                        cir_mxtp_trans_tx_frame_fn on_tx_frame, void* user_data) {
  if (!inst) {
    OSM_LOG_ASSERT("cir_inst is invalid");
    return nullptr;
  }
  if (!label) {
    OSM_LOG_ASSERT("label is invalid");
    return nullptr;
  }
  if (!on_tx_frame) {
    OSM_LOG_ASSERT("on_tx_frame is invalid");
    return nullptr;
  }
  auto* t = static_cast<cir_mxtp_trans_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_trans_t)));
  if (!t) {
    OSM_LOG_ASSERT("Failed to create mxtp trans: %s", label);
    return nullptr;
  }
  osm_obj_init(t, label, _mxtp_trans_obj_release, t);
  osm_strlcpy(t->name, sizeof(t->name), label);
  osm_list_init(&t->subscribers, nullptr);
  t->state.store(CIR_MXTP_TRANS_IDLE, std::memory_order_relaxed);
  // Each failure logs and releases what the transport holds so far.
#define TRANS_FAIL(msg)                    \
  do {                                     \
    OSM_LOG(OSM_LOG_MAJ, kTag, msg);       \
    osm_obj_release_default(t);            \
    return nullptr;                        \
  } while (0)
  if (!(t->base = cir_mxtp_base_inst_create(label, zone, taskq, fzone))) TRANS_FAIL("Failed to create base instances");
  osm_zone_t* z = zone_of(t);
  if (!(t->streams = osm_hashmap_create_with_zone(z, "MXTP.streams", 4)))
    TRANS_FAIL("Failed to create map of stream context");
  if (!(t->services = osm_hashmap_create_with_zone(z, "MXTP.services", 2)) ||
      !(t->service_order = osm_array_create(z)))
    TRANS_FAIL("Failed to create map of service");
  if (!(t->factory = cir_mod_factory_create(label, CIR_MEDIA_TYPE_ALL,
                                            cir_mxtp_base_inst_get_frame_zone(t->base),
                                            cir_mxtp_base_inst_get_ova_pool(t->base))))
    TRANS_FAIL("Failed to create mod factory");
  if (!(t->internal_evtq = osm_evtq_create_with_taskq(z, label, queue_of(t)))) TRANS_FAIL("Failed to create internal eq");
  if (!dir_ctx_init(t, &t->tx) || !dir_ctx_init(t, &t->rx)) TRANS_FAIL("Failed to init direction context");
#undef TRANS_FAIL
  t->on_tx_frame = on_tx_frame;
  t->on_tx_user = user_data;
  t->ctrls = kCtrls;
  t->ctrl_count = sizeof(kCtrls) / sizeof(kCtrls[0]);
  cir_mxtp_trans_attr_init(&t->attr);
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] created, taskqueue=%s:%p", t->name, osm_taskqueue_get_label(taskq),
          static_cast<void*>(taskq));
  return t;
}

void cir_mxtp_trans_release(cir_mxtp_trans_t* trans) {
  if (trans) osm_obj_release_default(trans);
}

int32_t cir_mxtp_trans_make_attr(cir_mxtp_trans_t*, uint32_t ssrc, uint32_t pt, uint32_t clock_rate,
                                 uint32_t crypto_type, const uint8_t* key, uint32_t key_len, cir_media_attr_t* attr_out) {
  if (!attr_out) {
    OSM_LOG_ASSERT("attr_out is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  // A crypto type needs its key: without one the direction would go out (or
  // be read) with a key of nothing.
  if (crypto_type != CIR_SRTP_CRYPTO_TYPE_NULL) {
    if (!key || key_len == 0) {
      OSM_LOG_ASSERT("key is missing for crypto type %s", cir_srtp_crypto_type_to_str(crypto_type));
      return CIR_ERROR_INVALID_VALUE;
    }
    if (key_len >= sizeof(attr_out->rtp.key)) {
      OSM_LOG_ASSERT("Invalid key size");
      return CIR_ERROR_INVALID_VALUE;
    }
  }
  attr_out->ssrc = ssrc;
  attr_out->rtp.enabled = 1;
  attr_out->rtp.pt = pt;
  attr_out->rtp.clock_rate = clock_rate;
  attr_out->rtp.crypto_type = crypto_type;
  attr_out->fec.enabled = 0;
  if (crypto_type != CIR_SRTP_CRYPTO_TYPE_NULL) {
    memcpy(attr_out->rtp.key, key, key_len);
    attr_out->rtp.key_len = key_len;
  }
  return CIR_OK;
}

int32_t cir_mxtp_trans_open(cir_mxtp_trans_t* trans, const cir_media_attr_t* tx_attr, const cir_media_attr_t* rx_attr,
                            const cir_mxtp_trans_attr_t* attr) {
  if (!check_trans(trans, __func__)) return CIR_ERROR_INVALID_VALUE;
  if (!tx_attr) {
    OSM_LOG_ASSERT("tx_attr is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!rx_attr) {
    OSM_LOG_ASSERT("rx_attr is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (state_of(trans) != CIR_MXTP_TRANS_IDLE) {
    invalid_status(trans, "open");
    return CIR_ERROR_INVALID_STATUS;
  }
  // A tick has ten packet slots, and the status line needs a divisor.
  if (attr && (attr->max_burst_pkt_cnt < 1 || attr->max_burst_pkt_cnt > CIR_MXTP_TRANS_MAX_BURST ||
               attr->interval_log_tick == 0)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to open, invalid attribute, max_burst=%u, interval_log=%u", trans->name,
            attr->max_burst_pkt_cnt, attr->interval_log_tick);
    return CIR_ERROR_INVALID_VALUE;
  }
  osm_ova_t* ova = make_ova(trans, "mxtp.t.open");
  if (!ova) return CIR_ERROR;
  osm_ova_put(ova, tx_attr);
  osm_ova_put(ova, rx_attr);
  osm_ova_put(ova, attr);
  return run_sync_result(trans, open_task, ova);
}

int32_t cir_mxtp_trans_close(cir_mxtp_trans_t* trans, uint32_t timeout_ms) {
  if (!check_trans(trans, __func__)) return CIR_ERROR_INVALID_VALUE;
  if (state_of(trans) != CIR_MXTP_TRANS_OPENED) {
    invalid_status(trans, "close");
    return CIR_ERROR_INVALID_STATUS;
  }
  osm_ova_t* ova = make_ova(trans, "mxtp.t.close");
  if (!ova) return CIR_ERROR;
  osm_ova_put(ova, timeout_ms);
  return run_sync_result(trans, close_task, ova);
}

int32_t cir_mxtp_trans_ctrl(cir_mxtp_trans_t* trans, uint32_t ctrl_id, osm_ova_t* args) {
  if (!check_trans(trans, __func__)) return CIR_ERROR_INVALID_VALUE;
  if (state_of(trans) == CIR_MXTP_TRANS_IDLE) {
    invalid_status(trans, "ctrl");
    return CIR_ERROR_INVALID_STATUS;
  }
  const cir_mxtp_trans_ctrl_entry_t* e = nullptr;
  for (uint32_t i = 0; i < trans->ctrl_count; ++i)
    if (trans->ctrls[i].id == ctrl_id) e = &trans->ctrls[i];
  if (!e) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to control by unknown id, ctrl_id:%u", trans->name, ctrl_id);
    return CIR_ERROR;
  }
  // A handler reads its values in order: a pack that lacks them is refused
  // here rather than read past its end on the queue.
  if (e->arg_count > 0 && (!args || args->used < e->arg_count * OSM_OVA_SLOT_SIZE)) {
    OSM_LOG_ASSERT("args of ctrl_id:%u is invalid", ctrl_id);
    return CIR_ERROR_INVALID_VALUE;
  }
  osm_taskqueue_t* q = queue_of(trans);
  switch (e->mode) {
    case 0:
      return e->handler(trans, args);
    case 1: {
      int32_t r = CIR_ERROR;
      if (!cir_taskqueue_run(q, ctrl_task, trans, args, const_cast<cir_mxtp_trans_ctrl_entry_t*>(e), &r, trans, nullptr,
                             nullptr))
        r = CIR_ERROR;
      return r;
    }
    case 2:
      return cir_taskqueue_async(q, ctrl_task, trans, args, const_cast<cir_mxtp_trans_ctrl_entry_t*>(e), trans, nullptr,
                                 nullptr)
                 ? CIR_QUEUED_TASK
                 : CIR_ERROR;
    default:
      return CIR_ERROR;
  }
}

cir_mxtp_sess_t* cir_mxtp_sess_tx_create(cir_mxtp_trans_t* trans, uint32_t stream_id, const char* service_id,
                                         uint32_t sess_type) {
  osm_ova_t* ova = stream_op_pack(trans, __func__, stream_id, service_id, "tx_create", "mxtp.t.tx_csess");
  if (!ova) return nullptr;
  osm_ova_put(ova, sess_type);
  void* s = nullptr;
  run_sync(trans, tx_create_task, ova, &s);
  return static_cast<cir_mxtp_sess_t*>(s);
}

cir_mxtp_sess_t* cir_mxtp_sess_rx_create(cir_mxtp_trans_t* trans, uint32_t stream_id, const char* service_id,
                                         cir_mxtp_sess_rx_frame_fn on_rx_frame, void* on_rx_frame_userdata) {
  osm_ova_t* ova = stream_op_pack(trans, __func__, stream_id, service_id, "rx_create", "mxtp.t.rx_asess");
  if (!ova) return nullptr;
  osm_ova_put(ova, on_rx_frame);
  osm_ova_put(ova, on_rx_frame_userdata);
  void* s = nullptr;
  run_sync(trans, rx_create_task, ova, &s);
  return static_cast<cir_mxtp_sess_t*>(s);
}

bool cir_mxtp_trans_reject_incoming_sess(cir_mxtp_trans_t* trans, uint32_t stream_id, const char* service_id,
                                         const char* reason) {
  osm_ova_t* ova = stream_op_pack(trans, __func__, stream_id, service_id, "reject", "mxtp.t.rx_rsess");
  if (!ova) return false;
  osm_ova_put(ova, reason);
  return run_sync_result(trans, reject_task, ova) == 1;
}

void cir_mxtp_trans_set_delegate_evtqueue(cir_mxtp_trans_t* trans, osm_evtq_t* evtq) {
  if (!check_trans(trans, __func__)) return;
  osm_ova_t* ova = make_ova(trans, "mxtp.t.setevtq");
  if (!ova) return;
  osm_ova_put(ova, evtq);
  run_sync(trans, set_evtq_task, ova, nullptr);
}

bool cir_mxtp_trans_subscribe_event(cir_mxtp_trans_t* trans, uint32_t event_id, void* subscriber,
                                    osm_evtq_handler_t callback, void* user_data) {
  if (!check_trans(trans, __func__)) return false;
  if (!callback) {
    OSM_LOG_ASSERT("callback is invalid");
    return false;
  }
  osm_ova_t* ova = make_ova(trans, "mxtp.t.subevt");
  if (!ova) return false;
  osm_ova_put(ova, event_id);
  osm_ova_put(ova, subscriber);
  osm_ova_put(ova, callback);
  osm_ova_put(ova, user_data);
  return run_sync_result(trans, subscribe_task, ova) == 1;
}

bool cir_mxtp_trans_unsubscribe_event(cir_mxtp_trans_t* trans, uint32_t event_id, void* subscriber,
                                      osm_evtq_handler_t callback) {
  if (!check_trans(trans, __func__)) return false;
  osm_ova_t* ova = make_ova(trans, "mxtp.t.unsubevt");
  if (!ova) return false;
  osm_ova_put(ova, event_id);
  osm_ova_put(ova, subscriber);
  osm_ova_put(ova, callback);
  return run_sync_result(trans, unsubscribe_task, ova) == 1;
}

cir_frame_zone_t* cir_mxtp_trans_get_frame_zone(cir_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return nullptr;
  return cir_mxtp_base_inst_get_frame_zone(trans->base);
}

osm_mempool_t* cir_mxtp_trans_get_ova_pool_z(cir_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return nullptr;
  return cir_mxtp_base_inst_get_ova_pool(trans->base);
}
