#include "media/transport/cir_mxtp_sess.h"

#include <cstdio>
#include <cstring>

#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_mxtp_rw.h"
#include "media/transport/cir_mxtp_sess_int.h"
#include "media/transport/cir_mxtp_stream_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "MXTP.S";
const char kStatTag[] = "CIR_STAT";

typedef unsigned long long ull;

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }
int64_t now_ns() { return osm_time_get_mono_ns(); }
uint64_t since_ms(int64_t from) {
  const int64_t now = now_ns();
  return now > from ? static_cast<uint64_t>(now - from) / 1000000u : 0;
}
const char* dir_name(uint32_t dir) { return dir == CIR_DIRECTION_TX ? "TX" : "RX"; }
const char* on_off(bool v) { return v ? "on" : "off"; }
uint32_t state_of(cir_mxtp_sess_t* s) { return s->state.load(std::memory_order_relaxed); }
const char* state_name(cir_mxtp_sess_t* s) { return cir_mxtp_sess_status_to_str(state_of(s)); }

void invalid_status(cir_mxtp_sess_t* s, const char* op) {
  OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to %s, invalid status, curr=%s", s->obj.label, op, state_name(s));
}

uint32_t kind_flags(uint32_t type) {
  switch (type) {
    case CIR_MXTP_SESS_RELIABLE_MESSAGE:
      return CIR_MXTP_STRMDATA_FLAG_RELIABLE | CIR_MXTP_STRMDATA_FLAG_MESSAGE;
    case CIR_MXTP_SESS_RELIABLE_BYTE:
      return CIR_MXTP_STRMDATA_FLAG_RELIABLE;
    case CIR_MXTP_SESS_UNRELIABLE_MESSAGE:
      return CIR_MXTP_STRMDATA_FLAG_MESSAGE;
    default:
      return 0;
  }
}
bool is_message_kind(uint32_t type) {
  return type == CIR_MXTP_SESS_RELIABLE_MESSAGE || type == CIR_MXTP_SESS_UNRELIABLE_MESSAGE;
}

cir_frame_t* frame_of(osm_array_t* a, int32_t i) { return static_cast<cir_frame_t*>(osm_array_obj_get(a, i)); }

// ---- events -------------------------------------------------------------------

void fire_void(cir_mxtp_sess_t* s, uint32_t id) { _cir_mxtp_base_inst_fire_event_with_void_param(s->base, s, id, nullptr); }

void fire_stat(cir_mxtp_sess_t* s, uint32_t id, cir_stat_t* stat) {
  if (stat)
    _cir_mxtp_base_inst_fire_event_with_data_param(s->base, s, id, stat);
  else
    fire_void(s, id);
}

void fire_closing(cir_mxtp_sess_t* s) {
  const char* reason = s->close_reason ? osm_ostr_get_str(s->close_reason) : nullptr;
  if (!reason) reason = "";
  cir_stat_t* d = cir_stat_create_with_data(cir_mxtp_base_inst_get_zone(s->base), "close.rs", reason,
                                            static_cast<uint32_t>(strlen(reason) + 1));
  fire_stat(s, CIR_EVENT_MXTP_SESS_CLOSING, d);
  cir_stat_release(d);
}

osm_ova_t* make_ova(cir_mxtp_sess_t* s, const char* label) {
  osm_ova_t* ova = osm_ova_create(cir_mxtp_base_inst_get_ova_pool(s->base), 1, label);
  if (!ova) OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] Failed to create ova", s->obj.label);
  return ova;
}

void log_stat(cir_mxtp_sess_t* s, cir_stat_t* stat) {
  if (!log_on(OSM_LOG_INFO) || !stat) return;
  osm_log_mmsg_t msg;
  memset(&msg, 0, sizeof(msg));
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kStatTag);
  if (s->dir == CIR_DIRECTION_TX) {
    const auto* t = static_cast<const cir_mxtp_sess_tx_stat_t*>(stat->data);
    osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_mxtp_sess_tx_stat_t", s->name);
    osm_log_msg_add(&msg, "Count of request send data(osm_uint64_t): %llu", static_cast<ull>(t->req_send_count));
    osm_log_msg_add(&msg, "Bytes of request send data(osm_uint64_t): %llu", static_cast<ull>(t->req_send_bytes));
    osm_log_msg_add(&msg, "Count of sent data(osm_uint64_t): %llu", static_cast<ull>(t->sent_count));
    osm_log_msg_add(&msg, "Bytes of sent data(osm_uint64_t): %llu", static_cast<ull>(t->sent_bytes));
    osm_log_msg_add(&msg, "Bytes of acked data(osm_uint64_t): %llu", static_cast<ull>(t->acked_bytes));
    osm_log_msg_add(&msg, "Duration (ms)(osm_time_t): %llu", static_cast<ull>(t->duration_ms));
    osm_log_msg_add(&msg, "Active duration (except paused)(osm_time_t): %llu", static_cast<ull>(t->active_duration_ms));
    osm_log_msg_add(&msg, "Count of TOO_LONG_QUEUED_DATA exception(osm_uint_t): %u", t->too_long_queued_count);
    osm_log_msg_add(&msg, "Allocated offset to send(osm_uint64_t): %llu", static_cast<ull>(t->alloc_offset));
    osm_log_msg_add(&msg, "Maximum receivable bytes(osm_uint64_t): %llu", static_cast<ull>(t->max_receivable_bytes));
  } else {
    const auto* r = static_cast<const cir_mxtp_sess_rx_stat_t*>(stat->data);
    osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_mxtp_sess_rx_stat_t", s->name);
    osm_log_msg_add(&msg, "Count of received data(osm_uint64_t): %llu", static_cast<ull>(r->rcvd_count));
    osm_log_msg_add(&msg, "Bytes of received data(osm_uint64_t): %llu", static_cast<ull>(r->rcvd_bytes));
    osm_log_msg_add(&msg, "Count of delivered data(osm_uint64_t): %llu", static_cast<ull>(r->delivered_count));
    osm_log_msg_add(&msg, "Bytes of delivered data(osm_uint64_t): %llu", static_cast<ull>(r->delivered_bytes));
    osm_log_msg_add(&msg, "Bytes of duplicated received data(osm_uint64_t): %llu", static_cast<ull>(r->dup_bytes));
    osm_log_msg_add(&msg, "Duration (ms)(osm_time_t): %llu", static_cast<ull>(r->duration_ms));
    osm_log_msg_add(&msg, "Active duration (except paused)(osm_time_t): %llu", static_cast<ull>(r->active_duration_ms));
    osm_log_msg_add(&msg, "Count of OVER_RECEIVABLE_BYTES exception(osm_uint_t): %u", r->over_receivable_count);
    osm_log_msg_add(&msg, "Maximum offset received(osm_uint64_t): %llu", static_cast<ull>(r->max_offset_rcvd));
    osm_log_msg_add(&msg, "Expected offset to receive(osm_uint64_t): %llu", static_cast<ull>(r->expected_offset));
    osm_log_msg_add(&msg, "Maximum receivable bytes(osm_uint64_t): %llu", static_cast<ull>(r->max_receivable_bytes));
  }
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// ---- states -------------------------------------------------------------------

void transit(cir_mxtp_sess_t* s, uint32_t to) {
  const uint32_t from = state_of(s);
  if (from == to) {
    OSM_LOG_ASSERT("%s is already transitted", cir_mxtp_sess_status_to_str(to));
    return;
  }
  s->state.store(to, std::memory_order_relaxed);
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Transit status from %s to %s", s->name, cir_mxtp_sess_status_to_str(from),
          cir_mxtp_sess_status_to_str(to));
  switch (to) {
    case CIR_MXTP_SESS_OPENED:
      s->active_since = now_ns();
      if (s->dir == CIR_DIRECTION_RX) _cir_mxtp_sess_rx_replay_parked(s);
      if (from == CIR_MXTP_SESS_CREATED) s->first_open = now_ns();
      fire_void(s, CIR_EVENT_MXTP_SESS_OPENED);
      break;
    case CIR_MXTP_SESS_PAUSED:
      if (s->active_since != 0) s->active_ms += since_ms(s->active_since);
      s->active_since = 0;
      fire_void(s, CIR_EVENT_MXTP_SESS_PAUSED);
      break;
    case CIR_MXTP_SESS_CLOSING:
      fire_closing(s);
      break;
    case CIR_MXTP_SESS_CLOSED: {
      cir_stat_t* stat = s->ops.get_stat ? s->ops.get_stat(s) : nullptr;
      log_stat(s, stat);
      fire_stat(s, CIR_EVENT_MXTP_SESS_CLOSED, stat);
      cir_stat_release(stat);
      break;
    }
    default:
      break;
  }
}

cir_mxtp_pkt_elem_t* make_ctrl(cir_mxtp_sess_t* s, uint32_t ctrl) {
  return cir_mxtp_pkt_strmctrl_create(cir_mxtp_base_inst_get_zone(s->base), s->stream->stream_id,
                                      s->stream->service_id, s->dir, s->stream->next_send_offset, ctrl);
}

// Queues a control element for the next packet; false when it cannot be made.
bool queue_ctrl(cir_mxtp_sess_t* s, uint32_t ctrl) {
  cir_mxtp_pkt_elem_t* e = make_ctrl(s, ctrl);
  if (!e) {
    OSM_LOG_ASSERT("Failed to create element");
    return false;
  }
  _cir_mxtp_sess_add_send_element(s, e);
  cir_mxtp_pkt_elem_release(e);
  return true;
}

int32_t open_session(cir_mxtp_sess_t* s, const cir_mxtp_sess_attr_t* attr) {
  if (state_of(s) != CIR_MXTP_SESS_CREATED) {
    invalid_status(s, "open_session");
    return CIR_ERROR_INVALID_STATUS;
  }
  if (attr) {
    // A zero interval would leave the status line without a divisor.
    if (attr->interval_log_tick == 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to open_session, invalid attribute, interval=0", s->obj.label);
      return CIR_ERROR_INVALID_VALUE;
    }
    s->attr = *attr;
  }
  if (log_on(OSM_LOG_INFO)) {
    osm_log_mmsg_t msg;
    memset(&msg, 0, sizeof(msg));
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_mxtp_sess_attr_t", "Default Attributes");
    osm_log_msg_add(&msg, "Tick count for interval log(osm_uint_t): %u", s->attr.interval_log_tick);
    osm_log_msg_add(&msg, "Too long queued data detection threshold (msec)(osm_uint_t): %u", s->attr.long_queued_ms);
    osm_log_msg_add(&msg, "Maximum waiting duration close received (msec)(osm_uint_t): %u", s->attr.close_wait_ms);
    osm_log_msg_add(&msg, "Expect to receive from zero offset(osm_bool_t): %u", s->attr.from_zero_offset);
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
  transit(s, CIR_MXTP_SESS_OPENED);
  return CIR_OK;
}

int32_t close_session(cir_mxtp_sess_t* s, const char* reason, uint32_t timeout_ms) {
  const uint32_t st = state_of(s);
  if (st == CIR_MXTP_SESS_CLOSED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] already closed", s->name);
    return CIR_OK;
  }
  if (st == CIR_MXTP_SESS_CREATED || st == CIR_MXTP_SESS_CLOSING) {
    invalid_status(s, "close_session");
    return CIR_ERROR_INVALID_STATUS;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] start close, reason=%s, timeout=%ums (frames=%zu)", s->name,
          reason ? reason : "NULL", timeout_ms, static_cast<size_t>(osm_array_get_count(s->queue)));
  transit(s, CIR_MXTP_SESS_CLOSING);
  s->close_pending = true;
  s->closing_deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  if (reason) {
    osm_ostr_t* r = osm_ostr_create_with_str(cir_mxtp_base_inst_get_zone(s->base), reason);
    if (r) {
      osm_ostr_release(s->close_reason);
      s->close_reason = r;
    }
  }
  return CIR_OK;
}

void attach_pause_element(cir_mxtp_sess_t* s) { queue_ctrl(s, CIR_MXTP_PKT_CTRL_PAUSE); }
void attach_resume_element(cir_mxtp_sess_t* s) { queue_ctrl(s, CIR_MXTP_PKT_CTRL_RESUME); }

int32_t pause_session(cir_mxtp_sess_t* s) {
  if (state_of(s) != CIR_MXTP_SESS_OPENED) {
    invalid_status(s, "pause_session");
    return CIR_ERROR_INVALID_STATUS;
  }
  if (s->dir == CIR_DIRECTION_TX) {
    transit(s, CIR_MXTP_SESS_PAUSED);
    const size_t n = static_cast<size_t>(osm_array_get_count(s->queue));
    if (n > 0) {
      s->pause_pended = true;
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] pended pause ctrl until frame(%zu) is consumed", s->name, n);
    } else {
      attach_pause_element(s);
    }
    return CIR_OK;
  }
  return queue_ctrl(s, CIR_MXTP_PKT_CTRL_REQ_PAUSE) ? CIR_OK : CIR_ERROR;
}

int32_t resume_session(cir_mxtp_sess_t* s) {
  if (state_of(s) != CIR_MXTP_SESS_PAUSED) {
    invalid_status(s, "resume_session");
    return CIR_ERROR_INVALID_STATUS;
  }
  if (s->dir == CIR_DIRECTION_TX) {
    transit(s, CIR_MXTP_SESS_OPENED);
    if (s->pause_pended) {
      s->pause_pended = false;
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] cancel pended pause by resume", s->name);
    } else {
      attach_resume_element(s);
    }
    return CIR_OK;
  }
  return queue_ctrl(s, CIR_MXTP_PKT_CTRL_REQ_RESUME) ? CIR_OK : CIR_ERROR;
}

int32_t request_to_user(cir_mxtp_sess_t* s, bool pause, uint32_t ssrc, bool remain, uint64_t src_off,
                        const char* reason) {
  if (s->dir != CIR_DIRECTION_RX) {
    OSM_LOG_ASSERT("mxtp_sess->dir == CIR_DIRECTION_RX is invalid");
    return CIR_ERROR_NOT_SUPPORTED;
  }
  const uint32_t st = state_of(s);
  if (st != CIR_MXTP_SESS_OPENED && st != CIR_MXTP_SESS_PAUSED) {
    invalid_status(s, pause ? "request_pause" : "request_resume");
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_mxtp_pkt_elem_t* e = make_ctrl(s, pause ? CIR_MXTP_PKT_CTRL_REQ_PAUSE_USER : CIR_MXTP_PKT_CTRL_REQ_RESUME_USER);
  if (!e) {
    OSM_LOG_ASSERT("Failed to create element");
    return CIR_ERROR;
  }
  if (pause) {
    cir_mxtp_pkt_strmctrl_set_req_pause(e, ssrc, remain, src_off, reason);
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Request pause, ssrc=%u, remain=%s, offset=%llu, reason=%s", s->name, ssrc,
            on_off(remain), static_cast<ull>(src_off), reason ? reason : "NULL");
  } else {
    cir_mxtp_pkt_strmctrl_set_req_resume(e, ssrc, src_off);
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Request resume, ssrc=%u, offset=%llu", s->name, ssrc, static_cast<ull>(src_off));
  }
  _cir_mxtp_sess_add_send_element(s, e);
  cir_mxtp_pkt_elem_release(e);
  return CIR_OK;
}

int32_t send_frame_z(cir_mxtp_sess_t* s, cir_frame_t* f) {
  if (state_of(s) != CIR_MXTP_SESS_OPENED) {
    invalid_status(s, "send_frame");
    return CIR_ERROR_INVALID_STATUS;
  }
  osm_array_obj_add(s->queue, f);
  s->tx.stat.req_send_count++;
  s->tx.stat.req_send_bytes += cir_frame_get_pkt_len(f);
  if (f->desc.u.data.last_mark) close_session(s, nullptr, 1);
  return CIR_OK;
}

void discard_queueing_frame(cir_mxtp_sess_t* s, uint32_t ssrc) {
  uint32_t count = 0;
  osm_array_t* q = s->queue;
  int32_t i = 0;
  while (i < static_cast<int32_t>(osm_array_get_count(q))) {
    cir_frame_t* f = frame_of(q, i);
    if (ssrc == 0 || f->desc.u.data.csrc == ssrc) {
      if (i == 0) s->tx.head_pos = 0;
      osm_array_obj_del(q, i);
      ++count;
    } else {
      ++i;
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] discarded frame(ssrc:%u), count=%u, remain=%zu", s->name, ssrc, count,
          static_cast<size_t>(osm_array_get_count(q)));
}

void ctrl_session(cir_mxtp_sess_t* s, uint32_t id) {
  if (id == CIR_MXTP_SESS_CTRL_REPORT_STAT) {
    cir_stat_t* stat = s->ops.get_stat ? s->ops.get_stat(s) : nullptr;
    if (stat) _cir_mxtp_base_inst_fire_event_with_data_param(s->base, s, CIR_EVENT_MXTP_SESS_REPORT_STAT, stat);
    cir_stat_release(stat);
  } else if (id == CIR_MXTP_SESS_CTRL_ENABLE_SOURCE_OFFSET) {
    if (s->dir != CIR_DIRECTION_TX) {
      OSM_LOG_ASSERT("failed to enable source offset: wrong direction");
    } else if (!s->tx.src_offset) {
      s->tx.src_offset = true;
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] enabled source offset", s->name);
    }
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control by unknown id, ctrl_id:%u", id);
  }
}

// ---- task handlers: ctx->obj is the session, ctx->out an int32_t result ----

cir_mxtp_sess_t* sess_of(cir_task_ctx_t* c) { return static_cast<cir_mxtp_sess_t*>(c->obj); }
void set_out(cir_task_ctx_t* c, int32_t r) {
  if (c->out) *static_cast<int32_t*>(c->out) = r;
}

void open_task(cir_task_ctx_t* c) {
  set_out(c, open_session(sess_of(c), osm_ova_next_as<const cir_mxtp_sess_attr_t*>(c->args)));
}
void close_task(cir_task_ctx_t* c) {
  const char* reason = osm_ova_next_as<const char*>(c->args);
  const uint32_t timeout = osm_ova_next_as<uint32_t>(c->args);
  set_out(c, close_session(sess_of(c), reason, timeout));
}
void pause_task(cir_task_ctx_t* c) { set_out(c, pause_session(sess_of(c))); }
void resume_task(cir_task_ctx_t* c) { set_out(c, resume_session(sess_of(c))); }
void request_task(cir_task_ctx_t* c) {
  const bool pause = osm_ova_next_as<uint32_t>(c->args) != 0;
  const uint32_t ssrc = osm_ova_next_as<uint32_t>(c->args);
  const bool remain = osm_ova_next_as<uint32_t>(c->args) != 0;
  const uint64_t off = osm_ova_next_as<uint64_t>(c->args);
  const char* reason = osm_ova_next_as<const char*>(c->args);
  set_out(c, request_to_user(sess_of(c), pause, ssrc, remain, off, reason));
}
void discard_task(cir_task_ctx_t* c) { discard_queueing_frame(sess_of(c), osm_ova_next_as<uint32_t>(c->args)); }
void status_task(cir_task_ctx_t* c) { set_out(c, static_cast<int32_t>(state_of(sess_of(c)))); }
void ctrl_task(cir_task_ctx_t* c) { ctrl_session(sess_of(c), osm_ova_next_as<uint32_t>(c->args)); }
void send_frame_task(cir_task_ctx_t* c) {
  auto* f = static_cast<cir_frame_t*>(c->data);
  send_frame_z(sess_of(c), f);
  cir_frame_release(f, sess_of(c), "MXTP.S");
}

void check_closed_task(cir_task_ctx_t* c) {
  cir_mxtp_sess_t* s = sess_of(c);
  if (state_of(s) != CIR_MXTP_SESS_CLOSING) return;
  const size_t frames = static_cast<size_t>(osm_array_get_count(s->queue));
  const size_t elems = static_cast<size_t>(osm_array_get_count(s->send_elems));
  bool drained = frames == 0 && elems == 0 && !s->close_pending;
  if (s->dir == CIR_DIRECTION_TX) {
    if (s->tx.type != CIR_MXTP_SESS_UNRELIABLE_BYTE && s->ack) {
      const uint64_t off = cir_mxtp_txer_fc_get_offset(s->tx.fc);
      if (s->stream->acked_offset != off) {
        OSM_LOG(OSM_LOG_INFO, kTag, "[%s] TX session is closing : offset=%llu, acked=%llu", s->name,
                static_cast<ull>(off), static_cast<ull>(s->stream->acked_offset));
        drained = false;
      }
    }
  } else if (!_cir_mxtp_sess_rx_drained(s)) {
    drained = false;
  }
  if (!drained && now_ns() <= s->closing_deadline) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Session is closing : frame=%zu, send_elem=%zu, (send_close=%s)", s->name,
            frames, elems, on_off(s->close_pending));
    return;
  }
  if (!drained) OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Session closing time is over, it will shutdown", s->name);
  transit(s, CIR_MXTP_SESS_CLOSED);
}

// The callback a detached receive session delivers to.
void dropped_rx_frame(void*, const cir_event_src_t*, cir_frame_t*) {}

void detach_rx_task(cir_task_ctx_t* c) {
  cir_mxtp_sess_t* s = sess_of(c);
  if (s->rx.on_frame) {
    s->rx.on_frame = dropped_rx_frame;
    s->rx.on_frame_ud = nullptr;
  }
  set_out(c, CIR_OK);
}

void rcvd_close_task(cir_task_ctx_t* c) {
  cir_mxtp_sess_t* s = sess_of(c);
  const uint32_t st = state_of(s);
  if (st != CIR_MXTP_SESS_OPENED && st != CIR_MXTP_SESS_PAUSED) return;  // closed locally meanwhile
  const char* reason = s->close_reason ? osm_ostr_get_str(s->close_reason) : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] received close, reason=%s, timeout=%ums (frames=%zu)", s->name,
          reason ? reason : "NULL", s->attr.close_wait_ms, static_cast<size_t>(osm_array_get_count(s->queue)));
  s->closing_deadline = now_ns() + static_cast<int64_t>(s->attr.close_wait_ms) * 1000000;
  transit(s, CIR_MXTP_SESS_CLOSING);
}

// Runs the handler on the base instance's queue (inline when already there)
// with the pack; the handler's result, or -100 when it could not run.
int32_t run_sync(cir_mxtp_sess_t* s, cir_task_handler_t h, osm_ova_t* ova) {
  int32_t result = CIR_ERROR;
  if (!cir_taskqueue_run(cir_mxtp_base_inst_get_taskqueue(s->base), h, s, ova, nullptr, &result, s, nullptr,
                         nullptr))
    result = CIR_ERROR;
  osm_ova_release(ova);
  return result;
}

bool check_sess(cir_mxtp_sess_t* s, const char* func) {
  if (!s) osm_log_assert(func, __LINE__, "mxtp_sess is invalid");
  return s != nullptr;
}

// ---- send session interface -------------------------------------------------

void proc_long_queued_event(cir_mxtp_sess_t* s) {
  uint64_t queued_ms = 0;
  if (osm_array_get_count(s->queue) > 0) queued_ms = since_ms(frame_of(s->queue, 0)->desc.u.data.media_time);
  const size_t n = static_cast<size_t>(osm_array_get_count(s->queue));
  if (!s->tx.long_queued) {
    if (queued_ms > s->attr.long_queued_ms) {
      s->tx.long_queued = true;
      s->tx.stat.too_long_queued_count++;
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] entered too long queued data state, queued_ms=%llu, arr_cnt=%zu", s->name,
              static_cast<ull>(queued_ms), n);
      _cir_mxtp_sess_fire_exception(s, CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA, true);
    }
  } else if (queued_ms < s->attr.long_queued_ms / 4) {
    s->tx.long_queued = false;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] cleared too long queued data state, queued_ms=%llu, arr_cnt=%zu", s->name,
            static_cast<ull>(queued_ms), n);
    _cir_mxtp_sess_fire_exception(s, CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA, false);
  }
}

void iface_tx_on_scheduled(cir_mxtp_sess_t* s, uint64_t tick) {
  if (state_of(s) == CIR_MXTP_SESS_CLOSING) _cir_mxtp_sess_post_closing_check(s);
  cir_mxtp_txer_fc_proc_scheduled(s->tx.fc, tick);
  proc_long_queued_event(s);
  if (osm_array_get_count(s->queue) == 0 && s->pause_pended) {
    attach_pause_element(s);
    s->pause_pended = false;
  }
  if (s->tick_count % s->attr.interval_log_tick == 0 && log_on(OSM_LOG_INFO)) {
    osm_log_mmsg_t msg;
    memset(&msg, 0, sizeof(msg));
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&msg,
                    "(%llu)MXTP STATUS[%s] Status:%s, SentBytes:%lluKB(req:%lluKB), QueuedCnt:%zu(req:%llu), "
                    "Acked(%lluKB), EX:(LongQ:%u)",
                    static_cast<ull>(s->tick_count), s->name, state_name(s),
                    static_cast<ull>(s->tx.stat.sent_bytes / 1024), static_cast<ull>(s->tx.stat.req_send_bytes / 1024),
                    static_cast<size_t>(osm_array_get_count(s->queue)), static_cast<ull>(s->tx.stat.req_send_count),
                    static_cast<ull>(s->stream->acked_offset / 1024), s->tx.stat.too_long_queued_count);
    cir_mxtp_txer_fc_log(s->tx.fc, &msg);
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
}

int32_t iface_tx_on_send_pkt(cir_mxtp_sess_t* s, uint64_t tick, bool may_send_data, cir_mxtp_packet_t* pkt) {
  cir_mxtp_txer_fc_proc_send_packet(s->tx.fc, pkt, tick);
  int32_t r = _cir_mxtp_sess_attach_sending_elements(s, pkt);
  if (may_send_data && r != CIR_MXTP_SESS_PKT_FULL) {
    osm_zone_t* zone = cir_mxtp_base_inst_get_zone(s->base);
    uint64_t sum = 0;
    while (osm_array_get_count(s->queue) > 0) {
      cir_frame_t* f = frame_of(s->queue, 0);
      const cir_frame_data_desc_t* d = &f->desc.u.data;
      const uint32_t flen = cir_frame_get_pkt_len(f);
      uint32_t pos = s->tx.head_pos;
      const uint64_t bsz = cir_mxtp_packet_get_building_size(pkt);
      if (bsz + sum >= CIR_MXTP_SESS_PACKET_BUDGET) {
        r = CIR_MXTP_SESS_PKT_FULL;
        break;
      }
      const uint32_t pc = cir_mxtp_packet_get_csrc(pkt);
      if (pc != 0 && pc != d->csrc) {
        r = CIR_MXTP_SESS_PKT_FULL;
        break;
      }
      cir_mxtp_packet_set_csrc(pkt, d->csrc);
      const uint32_t pd = cir_mxtp_packet_get_dest_src(pkt);
      if (pd != 0 && pd != d->dst_src) {
        r = CIR_MXTP_SESS_PKT_FULL;
        break;
      }
      cir_mxtp_packet_set_dest_src(pkt, d->dst_src);
      uint64_t room = CIR_MXTP_SESS_PACKET_BUDGET - sum - bsz;
      const uint32_t n = static_cast<uint32_t>(room < flen - pos ? room : flen - pos);
      if (!cir_mxtp_txer_fc_alloc_send_bytes(s->tx.fc, n)) break;
      uint32_t flags = kind_flags(s->tx.type);
      if (pos == 0) flags |= CIR_MXTP_STRMDATA_FLAG_START;
      if (pos + n == flen) flags |= CIR_MXTP_STRMDATA_FLAG_END;
      cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(zone, s->stream->stream_id, s->stream->service_id,
                                                            s->stream->next_send_offset, flags, f, pos, n);
      if (!e) {
        OSM_LOG_ASSERT("Failed to create strmdata");
        return r;
      }
      cir_mxtp_pkt_elem_set_csrc(e, d->csrc);
      cir_mxtp_pkt_elem_set_dest_src(e, d->dst_src);
      if (s->tx.src_offset) cir_mxtp_pkt_strmdata_set_source_offset(e, d->src_offset + pos);
      cir_mxtp_pkt_elem_encode(e);
      cir_mxtp_packet_attach_element(pkt, e);
      cir_mxtp_pkt_elem_release(e);
      s->stream->next_send_offset += n;
      pos += n;
      s->tx.stat.sent_count++;
      s->tx.stat.sent_bytes += n;
      sum += n;
      r = CIR_MXTP_SESS_PKT_ADDED;
      if (pos == flen) {
        pos = 0;
        osm_array_obj_del(s->queue, 0);
      }
      s->tx.head_pos = pos;
    }
  }
  _cir_mxtp_sess_attach_closing_element(s, pkt);
  return r;
}

void iface_tx_on_rcvd_elem(cir_mxtp_sess_t* s, uint64_t tick, cir_mxtp_pkt_elem_t* elem) {
  cir_mxtp_txer_fc_proc_rcvd_element(s->tx.fc, elem, tick);
  const uint32_t type = cir_mxtp_pkt_elem_get_type(elem);
  if (type == CIR_MXTP_PKT_ELEM_R_STRM_CLOSE)
    _cir_mxtp_sess_proc_rcvd_strm_close(s, elem);
  else if (type == CIR_MXTP_PKT_ELEM_R_STRM_CTRL)
    _cir_mxtp_sess_proc_rcvd_strm_ctrl(s, elem);
}

cir_stat_t* iface_tx_get_stat(cir_mxtp_sess_t* s) {
  cir_mxtp_sess_tx_stat_t* t = &s->tx.stat;
  t->acked_bytes = s->stream->acked_offset;
  t->alloc_offset = cir_mxtp_txer_fc_get_offset(s->tx.fc);
  t->max_receivable_bytes = cir_mxtp_txer_fc_get_max_receivable_bytes(s->tx.fc);
  cir_mxtp_sess_tx_stat_t copy = *t;
  _cir_mxtp_sess_fill_durations(s, &copy.duration_ms, &copy.active_duration_ms);
  t->duration_ms = copy.duration_ms;
  cir_stat_t* stat = cir_stat_create_with_data(cir_mxtp_base_inst_get_zone(s->base), "sess_tx_stat", &copy,
                                               sizeof(copy));
  if (!stat) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create cir data, len=%zu", sizeof(copy));
  return stat;
}

void iface_tx_enable_ack(cir_mxtp_sess_t* s, bool on) { s->ack = on; }
void iface_tx_update_rtt(cir_mxtp_sess_t*, uint64_t) {}
void iface_tx_remote_restart(cir_mxtp_sess_t* s) {
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] remote restart", s->name);
  cir_mxtp_txer_fc_reset(s->tx.fc);
}
void iface_tx_release(cir_mxtp_sess_t* s) {
  if (s->tx.fc) cir_mxtp_txer_fc_release(s->tx.fc);
  s->tx.fc = nullptr;
}

void _mxtp_sess_obj_release(void* p) {
  OSM_TRACF_BEGIN();
  auto* s = static_cast<cir_mxtp_sess_t*>(p);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s:%p will be uninit", s->name, p);
  if (s->ops.release) s->ops.release(s);
  osm_ostr_release(s->close_reason);
  osm_array_release(s->send_elems);
  osm_array_release(s->queue);
  _cir_mxtp_stream_release(s->stream);
  cir_mxtp_base_inst_release(s->base);
  osm_mem_release(s);
  OSM_TRACF_END();
}

}  // namespace

// ---- names and attributes ------------------------------------------------------

const char* cir_mxtp_sess_type_to_str(uint32_t type) {
  switch (type) {
    case CIR_MXTP_SESS_RELIABLE_MESSAGE:
      return "RELIABLE_MESSAGE";
    case CIR_MXTP_SESS_RELIABLE_BYTE:
      return "RELIABLE_BYTE";
    case CIR_MXTP_SESS_UNRELIABLE_BYTE:
      return "UNRELIABLE_BYTE";
    case CIR_MXTP_SESS_UNRELIABLE_MESSAGE:
      return "UNRELIABLE_MESSAGE";
    default:
      return "undef-cir-mxtp-sess-type";
  }
}

const char* cir_mxtp_sess_status_to_str(uint32_t status) {
  static const char* const names[] = {"CREATED", "OPENED", "PAUSED", "CLOSING", "CLOSED"};
  return status < 5 ? names[status] : "undef-cir-mxtp-sess-st";
}

const char* cir_mxtp_sess_exception_to_str(uint32_t exception) {
  if (exception == CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA) return "TOO_LONG_QUEUED_DATA";
  if (exception == CIR_MXTP_SESS_EX_OVER_RECEIVABLE_BYTES) return "OVER_RECEIVABLE_BYTES";
  return "undef-cir-mxtp-sess-exception";
}

void cir_mxtp_sess_attr_init(cir_mxtp_sess_attr_t* attr) {
  if (!attr) return;
  attr->interval_log_tick = 200;
  attr->long_queued_ms = 3000;
  attr->close_wait_ms = 3000;
  attr->from_zero_offset = 1;
}

// ---- internals shared with the receive path ------------------------------------

cir_mxtp_sess_t* _cir_mxtp_sess_create_common(const char* trans_name, cir_mxtp_stream_t* stream,
                                              cir_mxtp_base_inst_t* base, uint32_t dir, uint32_t clock_rate) {
  if (!stream || !base) {
    OSM_LOG_ASSERT("stream && base_inst is invalid");
    return nullptr;
  }
  char label[64];
  snprintf(label, sizeof(label), "(%s)%u %s", dir_name(dir), stream->stream_id,
           osm_ostr_get_str(stream->service_id) ? osm_ostr_get_str(stream->service_id) : "");
  osm_zone_t* zone = cir_mxtp_base_inst_get_zone(base);
  auto* s = static_cast<cir_mxtp_sess_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_sess_t)));
  if (!s) {
    OSM_LOG_ASSERT("Failed to create mxtp sess: %s", label);
    return nullptr;
  }
  osm_obj_init(s, label, _mxtp_sess_obj_release, s);
  // The name is cut to its 47 characters.
  char name[160];
  snprintf(name, sizeof(name), "%s:%s", trans_name ? trans_name : "", label);
  osm_strlcpy(s->name, sizeof(s->name), name);
  s->queue = osm_array_create(zone);
  if (!s->queue) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create array to send frame");
    osm_obj_release_default(s);
    return nullptr;
  }
  s->send_elems = osm_array_create(zone);
  if (!s->send_elems) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create array to send element");
    osm_obj_release_default(s);
    return nullptr;
  }
  if (!_cir_mxtp_stream_retain(stream) ) {
    osm_obj_release_default(s);
    return nullptr;
  }
  s->stream = stream;
  if (!cir_mxtp_base_inst_retain(base)) {
    osm_obj_release_default(s);
    return nullptr;
  }
  s->base = base;
  s->state.store(CIR_MXTP_SESS_CREATED, std::memory_order_relaxed);
  s->dir = dir;
  s->clock_rate = clock_rate;
  s->ack = true;
  cir_mxtp_sess_attr_init(&s->attr);
  return s;
}

void _cir_mxtp_sess_add_send_element(void* sess, cir_mxtp_pkt_elem_t* elem) {
  auto* s = static_cast<cir_mxtp_sess_t*>(sess);
  if (s && elem) osm_array_obj_add(s->send_elems, elem);
}

int32_t _cir_mxtp_sess_attach_sending_elements(cir_mxtp_sess_t* s, cir_mxtp_packet_t* pkt) {
  int32_t r = CIR_MXTP_SESS_PKT_NOTHING;
  while (osm_array_get_count(s->send_elems) > 0) {
    auto* e = static_cast<cir_mxtp_pkt_elem_t*>(osm_array_obj_get(s->send_elems, 0));
    const uint64_t esz = cir_mxtp_pkt_elem_encode(e);
    const uint64_t cur = cir_mxtp_packet_get_building_size(pkt);
    if (cur + esz > CIR_MXTP_SESS_PACKET_BUDGET) {
      OSM_LOG(OSM_LOG_DBG, kTag, "[%s] stop attach element because of size, curr=%zu, elem=%zu", s->name,
              static_cast<size_t>(cur), static_cast<size_t>(esz));
      return CIR_MXTP_SESS_PKT_FULL;
    }
    const uint32_t pc = cir_mxtp_packet_get_csrc(pkt);
    const uint32_t ec = cir_mxtp_pkt_elem_get_csrc(e);
    if (pc != 0 && pc != ec) return CIR_MXTP_SESS_PKT_FULL;
    cir_mxtp_packet_set_csrc(pkt, ec);
    if (!cir_mxtp_packet_attach_element(pkt, e)) return CIR_MXTP_SESS_PKT_FULL;
    osm_array_obj_del(s->send_elems, 0);
    r = CIR_MXTP_SESS_PKT_ADDED;
  }
  return r;
}

void _cir_mxtp_sess_attach_closing_element(cir_mxtp_sess_t* s, cir_mxtp_packet_t* pkt) {
  if (!s->close_pending || osm_array_get_count(s->queue) != 0) return;
  const char* reason = s->close_reason ? osm_ostr_get_str(s->close_reason) : nullptr;
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmclose_create(cir_mxtp_base_inst_get_zone(s->base), s->stream->stream_id,
                                                         s->stream->service_id, s->dir, reason);
  if (!e) {
    OSM_LOG_ASSERT("Failed to create element");
    return;
  }
  cir_mxtp_pkt_elem_encode(e);
  cir_mxtp_packet_attach_element(pkt, e);
  cir_mxtp_pkt_elem_release(e);
  s->close_pending = false;
}

void _cir_mxtp_sess_proc_rcvd_strm_close(cir_mxtp_sess_t* s, cir_mxtp_pkt_elem_t* elem) {
  const uint32_t st = state_of(s);
  if (st != CIR_MXTP_SESS_OPENED && st != CIR_MXTP_SESS_PAUSED) {
    invalid_status(s, "rcvd_close");
    return;
  }
  const char* reason = cir_mxtp_pkt_strmclose_get_reason(elem);
  osm_ostr_t* r = osm_ostr_create_with_str(cir_mxtp_base_inst_get_zone(s->base), reason ? reason : "");
  if (r) {
    osm_ostr_release(s->close_reason);
    s->close_reason = r;
  }
  cir_taskqueue_async(cir_mxtp_base_inst_get_taskqueue(s->base), rcvd_close_task, s, nullptr, nullptr, s, nullptr,
                      nullptr);
}

void _cir_mxtp_sess_proc_rcvd_strm_ctrl(cir_mxtp_sess_t* s, cir_mxtp_pkt_elem_t* elem) {
  const uint32_t ctrl = cir_mxtp_pkt_strmctrl_get_ctrl(elem);
  switch (ctrl) {
    case CIR_MXTP_PKT_CTRL_PAUSE:
      if (state_of(s) == CIR_MXTP_SESS_OPENED)
        transit(s, CIR_MXTP_SESS_PAUSED);
      else
        invalid_status(s, "rcvd_pause");
      break;
    case CIR_MXTP_PKT_CTRL_RESUME:
      if (state_of(s) == CIR_MXTP_SESS_PAUSED)
        transit(s, CIR_MXTP_SESS_OPENED);
      else
        invalid_status(s, "rcvd_resume");
      break;
    case CIR_MXTP_PKT_CTRL_LAST:
    case CIR_MXTP_PKT_CTRL_KEEP_START:
    case CIR_MXTP_PKT_CTRL_KEEP_CLEAN:
      if (s->dir == CIR_DIRECTION_RX && s->rx.pending_ctrl) osm_array_obj_add(s->rx.pending_ctrl, elem);
      break;
    case CIR_MXTP_PKT_CTRL_REQ_PAUSE:
      pause_session(s);
      break;
    case CIR_MXTP_PKT_CTRL_REQ_RESUME:
      resume_session(s);
      break;
    case CIR_MXTP_PKT_CTRL_REQ_PAUSE_USER: {
      const uint32_t ssrc = cir_mxtp_pkt_strmctrl_get_pr_ssrc(elem);
      const bool remain = cir_mxtp_pkt_strmctrl_get_pr_remain(elem);
      const uint64_t off = cir_mxtp_pkt_strmctrl_get_pr_source_offset(elem);
      osm_ostr_t* reason = cir_mxtp_pkt_strmctrl_get_pr_reason(elem);
      const uint64_t ori = cir_mxtp_pkt_elem_get_ori_packet_num(elem);
      const char* rt = reason ? osm_ostr_get_str(reason) : nullptr;
      OSM_LOG(OSM_LOG_INFO, kTag,
              "[%s] Handle requested pause, ssrc=%u, remain=%s, offset=%llu, reason=%s, ori_packet_num=%llu", s->name,
              ssrc, on_off(remain), static_cast<ull>(off), rt ? rt : "NULL", static_cast<ull>(ori));
      osm_ova_t* ova = make_ova(s, "mxtp_req_pause");
      if (!ova) break;
      osm_ova_put(ova, ssrc);
      osm_ova_put(ova, static_cast<uint32_t>(remain));
      osm_ova_put(ova, off);
      if (reason)
        osm_ova_put_obj(ova, reason);
      else
        osm_ova_put(ova, static_cast<void*>(nullptr));
      osm_ova_put(ova, ori);
      _cir_mxtp_base_inst_fire_event_with_ova_param(s->base, s, CIR_EVENT_MXTP_SESS_REQUESTED_PAUSE, ova);
      osm_ova_release(ova);
      break;
    }
    case CIR_MXTP_PKT_CTRL_REQ_RESUME_USER: {
      const uint32_t ssrc = cir_mxtp_pkt_strmctrl_get_pr_ssrc(elem);
      const uint64_t off = cir_mxtp_pkt_strmctrl_get_pr_source_offset(elem);
      const uint64_t ori = cir_mxtp_pkt_elem_get_ori_packet_num(elem);
      OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Handle requested resume, ssrc=%u, offset=%llu, ori_packet_num=%llu", s->name,
              ssrc, static_cast<ull>(off), static_cast<ull>(ori));
      osm_ova_t* ova = make_ova(s, "mxtp_req_resume");
      if (!ova) break;
      osm_ova_put(ova, ssrc);
      osm_ova_put(ova, off);
      osm_ova_put(ova, ori);
      _cir_mxtp_base_inst_fire_event_with_ova_param(s->base, s, CIR_EVENT_MXTP_SESS_REQUESTED_RESUME, ova);
      osm_ova_release(ova);
      break;
    }
    default:
      break;
  }
}

void _cir_mxtp_sess_post_closing_check(cir_mxtp_sess_t* s) {
  cir_taskqueue_async(cir_mxtp_base_inst_get_taskqueue(s->base), check_closed_task, s, nullptr, nullptr, s, nullptr,
                      nullptr);
}

void _cir_mxtp_sess_fire_exception(cir_mxtp_sess_t* s, uint32_t exception, bool entered) {
  osm_ova_t* ova = make_ova(s, "mxtp_sess_ex");
  if (!ova) return;
  osm_ova_put(ova, exception);
  osm_ova_put(ova, static_cast<uint32_t>(entered));
  _cir_mxtp_base_inst_fire_event_with_ova_param(s->base, s, CIR_EVENT_MXTP_SESS_EXCEPTION, ova);
  osm_ova_release(ova);
}

void _cir_mxtp_sess_fill_durations(cir_mxtp_sess_t* s, uint64_t* duration_ms, uint64_t* active_ms) {
  *duration_ms = s->first_open != 0 ? since_ms(s->first_open) : 0;
  *active_ms = s->active_ms + (s->active_since != 0 ? since_ms(s->active_since) : 0);
}

const char* _cir_mxtp_sess_svc(cir_mxtp_sess_t* s) {
  const char* t = osm_ostr_get_str(s->stream->service_id);
  return t ? t : "";
}

// ---- constructors ------------------------------------------------------------

cir_mxtp_sess_t* _cir_mxtp_sess_tx_create(const char* trans_name, cir_mxtp_stream_t* stream,
                                          cir_mxtp_base_inst_t* base, uint32_t type, uint32_t clock_rate) {
  cir_mxtp_sess_t* s = _cir_mxtp_sess_create_common(trans_name, stream, base, CIR_DIRECTION_TX, clock_rate);
  if (!s) return nullptr;
  s->ops.on_send_pkt = iface_tx_on_send_pkt;
  s->ops.on_scheduled = iface_tx_on_scheduled;
  s->ops.on_rcvd_elem = iface_tx_on_rcvd_elem;
  s->ops.get_stat = iface_tx_get_stat;
  s->ops.update_rtt = iface_tx_update_rtt;
  s->ops.enable_ack = iface_tx_enable_ack;
  s->ops.remote_restart = iface_tx_remote_restart;
  s->ops.release = iface_tx_release;
  s->tx.type = type;
  s->tx.fc = cir_mxtp_txer_fc_create(s->name, cir_mxtp_base_inst_get_zone(base), stream->service_id,
                                     stream->stream_id, clock_rate, _cir_mxtp_sess_add_send_element, s);
  if (!s->tx.fc) {
    osm_obj_release_default(s);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] created, id=%u, service=%s, type=%s", s->name, stream->stream_id,
          _cir_mxtp_sess_svc(s), cir_mxtp_sess_type_to_str(type));
  return s;
}

// ---- public operations ---------------------------------------------------------

int32_t cir_mxtp_sess_open(cir_mxtp_sess_t* sess, const cir_mxtp_sess_attr_t* attr) {
  if (!check_sess(sess, __func__)) return CIR_ERROR_INVALID_VALUE;
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_open");
  if (!ova) return CIR_ERROR;
  osm_ova_put(ova, attr);
  return run_sync(sess, open_task, ova);
}

int32_t cir_mxtp_sess_close(cir_mxtp_sess_t* sess, const char* reason, uint32_t timeout_ms) {
  if (!check_sess(sess, __func__)) return CIR_ERROR_INVALID_VALUE;
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_close");
  if (!ova) return CIR_ERROR;
  osm_ova_put(ova, reason);
  osm_ova_put(ova, timeout_ms);
  return run_sync(sess, close_task, ova);
}

int32_t cir_mxtp_sess_pause(cir_mxtp_sess_t* sess) {
  if (!check_sess(sess, __func__)) return CIR_ERROR_INVALID_VALUE;
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_pause");
  if (!ova) return CIR_ERROR;
  return run_sync(sess, pause_task, ova);
}

int32_t cir_mxtp_sess_resume(cir_mxtp_sess_t* sess) {
  if (!check_sess(sess, __func__)) return CIR_ERROR_INVALID_VALUE;
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_resume");
  if (!ova) return CIR_ERROR;
  return run_sync(sess, resume_task, ova);
}

static int32_t request_common(cir_mxtp_sess_t* s, bool pause, uint32_t ssrc, bool remain, uint64_t off,
                              const char* reason) {
  if (!s) {
    OSM_LOG_ASSERT("mxtp_rx_sess is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (s->dir != CIR_DIRECTION_RX) {
    OSM_LOG_ASSERT("mxtp_rx_sess->dir == CIR_DIRECTION_RX is invalid");
    return CIR_ERROR_NOT_SUPPORTED;
  }
  if (ssrc == 0) {
    OSM_LOG_ASSERT("ssrc is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  osm_ova_t* ova = make_ova(s, pause ? "mxtp_req_pause" : "mxtp_req_resume");
  if (!ova) return CIR_ERROR;
  osm_ova_put(ova, static_cast<uint32_t>(pause));
  osm_ova_put(ova, ssrc);
  osm_ova_put(ova, static_cast<uint32_t>(remain));
  osm_ova_put(ova, off);
  osm_ova_put(ova, reason);
  return run_sync(s, request_task, ova);
}

int32_t cir_mxtp_sess_request_pause(cir_mxtp_sess_t* rx_sess, uint32_t ssrc, bool remain, uint64_t source_offset,
                                    const char* reason) {
  return request_common(rx_sess, true, ssrc, remain, source_offset, reason);
}

int32_t cir_mxtp_sess_request_resume(cir_mxtp_sess_t* rx_sess, uint32_t ssrc, uint64_t source_offset) {
  return request_common(rx_sess, false, ssrc, false, source_offset, nullptr);
}

extern "C" int32_t cir_mxtp_sess_send_frame(cir_mxtp_sess_t* sess, cir_frame_t* frame) {
  if (!check_sess(sess, __func__)) return CIR_ERROR_INVALID_VALUE;
  if (!frame) {
    OSM_LOG_ASSERT("frame is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (sess->dir != CIR_DIRECTION_TX) {
    OSM_LOG_ASSERT("mxtp_sess->dir == CIR_DIRECTION_TX is invalid");
    return CIR_ERROR_INCORRECT_TYPE;
  }
  OSM_OBJ_HOLD(hold, sess, "MXTP.S");
  if (!hold) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to handle the frame [mxtp session is already released]");
    return CIR_ERROR;
  }
  if (state_of(sess) != CIR_MXTP_SESS_OPENED) {
    invalid_status(sess, "send_frame");
    return CIR_ERROR_INVALID_STATUS;
  }
  const uint32_t len = cir_frame_get_pkt_len(frame);
  if (is_message_kind(sess->tx.type) && len > CIR_MXTP_SESS_MAX_MESSAGE_SIZE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Exceeded the maximum size can be transmitted", sess->name);
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_t* f = frame;
  if (cir_frame_has_pool_buffer(frame)) {
    if (!cir_frame_retain(frame, sess, "MXTP.S")) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Input frame is already released", sess->name);
      return CIR_ERROR;
    }
  } else {
    f = cir_frame_dup(cir_mxtp_base_inst_get_frame_zone(sess->base), frame);
    if (!f) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] failed to duplicate frame size:%d", sess->name, static_cast<int>(len));
      return CIR_ERROR;
    }
  }
  osm_taskqueue_t* q = cir_mxtp_base_inst_get_taskqueue(sess->base);
  if (osm_taskqueue_compare_current(q)) {
    const int32_t r = send_frame_z(sess, f);
    cir_frame_release(f, sess, "MXTP.S");
    return r;
  }
  osm_ova_t* ova = make_ova(sess, "mxtp_send_frame");
  if (!ova || !cir_taskqueue_async(q, send_frame_task, sess, ova, f, sess, nullptr, nullptr)) {
    osm_ova_release(ova);
    cir_frame_release(f, sess, "MXTP.S");
    return CIR_ERROR;
  }
  osm_ova_release(ova);
  return CIR_OK;
}

void cir_mxtp_sess_discard_queueing_frame(cir_mxtp_sess_t* sess, uint32_t ssrc) {
  if (!sess) return;
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_discard");
  if (!ova) return;
  osm_ova_put(ova, ssrc);
  run_sync(sess, discard_task, ova);
}

int32_t cir_mxtp_sess_ctrl(cir_mxtp_sess_t* sess, uint32_t ctrl_id, void* obj) {
  if (!check_sess(sess, __func__)) return CIR_ERROR_INVALID_VALUE;
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_ctrl");
  if (!ova) return CIR_ERROR;
  osm_ova_put(ova, ctrl_id);
  if (obj) osm_ova_put_obj(ova, obj);
  cir_taskqueue_async(cir_mxtp_base_inst_get_taskqueue(sess->base), ctrl_task, sess, ova, nullptr, sess, nullptr,
                      nullptr);
  osm_ova_release(ova);
  return CIR_OK;
}

uint32_t cir_mxtp_sess_get_status(cir_mxtp_sess_t* sess) {
  if (!sess) {
    OSM_LOG_ASSERT("mxtp_sess is invalid");
    return CIR_MXTP_SESS_CLOSED;
  }
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_status");
  if (!ova) return state_of(sess);
  const int32_t r = run_sync(sess, status_task, ova);
  return r < 0 ? state_of(sess) : static_cast<uint32_t>(r);
}

uint32_t cir_mxtp_sess_get_direction(cir_mxtp_sess_t* sess) { return sess ? sess->dir : 0; }
uint32_t cir_mxtp_sess_get_stream_id(cir_mxtp_sess_t* sess) {
  return sess ? _cir_mxtp_stream_get_stream_id(sess->stream) : 0;
}
void* cir_mxtp_sess_get_userdata(cir_mxtp_sess_t* sess) { return sess ? sess->user_data : nullptr; }
void cir_mxtp_sess_set_userdata(cir_mxtp_sess_t* sess, void* user_data) {
  if (sess) sess->user_data = user_data;
}
cir_frame_zone_t* cir_mxtp_sess_get_frame_zone(cir_mxtp_sess_t* sess) {
  return sess ? cir_mxtp_base_inst_get_frame_zone(sess->base) : nullptr;
}
osm_obj_t* cir_mxtp_sess_get_obj(cir_mxtp_sess_t* sess) { return sess ? &sess->obj : nullptr; }
void cir_mxtp_sess_detach_rx_frame_fn(cir_mxtp_sess_t* sess) {
  if (!sess || sess->dir != CIR_DIRECTION_RX) return;
  osm_ova_t* ova = make_ova(sess, "mxtp_sess_detach");
  if (ova && run_sync(sess, detach_rx_task, ova) == CIR_OK) return;
  // The queue no longer runs tasks, so no delivery can run either.
  if (sess->rx.on_frame) {
    sess->rx.on_frame = dropped_rx_frame;
    sess->rx.on_frame_ud = nullptr;
  }
}
void cir_mxtp_sess_release(cir_mxtp_sess_t* sess) {
  if (sess) osm_obj_release(sess, "dflt-user", "--", __LINE__);
}

// ---- interface call functions -----------------------------------------------------

int32_t _cir_mxtp_sess_on_send_pkt(cir_mxtp_sess_t* sess, uint64_t tick, bool may_send_data, cir_mxtp_packet_t* pkt) {
  if (!sess || !sess->ops.on_send_pkt || !pkt) return 0;
  return sess->ops.on_send_pkt(sess, tick, may_send_data, pkt);
}
void _cir_mxtp_sess_on_scheduled(cir_mxtp_sess_t* sess, uint64_t tick) {
  if (!sess || !sess->ops.on_scheduled) return;
  sess->tick_count++;
  sess->ops.on_scheduled(sess, tick);
}
void _cir_mxtp_sess_on_rcvd_elem(cir_mxtp_sess_t* sess, uint64_t tick, cir_mxtp_pkt_elem_t* elem) {
  if (sess && sess->ops.on_rcvd_elem && elem) sess->ops.on_rcvd_elem(sess, tick, elem);
}
void _cir_mxtp_sess_update_rtt(cir_mxtp_sess_t* sess, uint64_t rtt) {
  if (sess && sess->ops.update_rtt) sess->ops.update_rtt(sess, rtt);
}
void _cir_mxtp_sess_enable_ack(cir_mxtp_sess_t* sess, bool on) {
  if (sess && sess->ops.enable_ack) sess->ops.enable_ack(sess, on);
}
void _cir_mxtp_sess_remote_restart(cir_mxtp_sess_t* sess) {
  if (sess && sess->ops.remote_restart) sess->ops.remote_restart(sess);
}
void _cir_mxtp_sess_shutdown(cir_mxtp_sess_t* sess) {
  if (!sess) return;
  const uint32_t st = state_of(sess);
  if (st == CIR_MXTP_SESS_CREATED || st == CIR_MXTP_SESS_CLOSED) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] transport closed, the session closes in %s", sess->name, state_name(sess));
  sess->close_pending = false;
  transit(sess, CIR_MXTP_SESS_CLOSED);
}
