#include "media/streams/cir_stream.h"

#include <cstdio>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "S.STREAM";
const char kUser[] = "dflt-user";
const char kStopStatTitle[] = "StreamStopStatLog";

// The ids that a subscription to STREAM_CLASS stands for, in registration order.
const uint32_t kAllStreamEvents[] = {
    CIR_EVENT_STREAM_OPEN,
    CIR_EVENT_STREAM_START,
    CIR_EVENT_STREAM_STOP,
    CIR_EVENT_STREAM_CLOSE,
    CIR_EVENT_STREAM_RECEIVED_FIRST_PACKET,
    CIR_EVENT_STREAM_REQUEST_SEND_SCP,
    CIR_EVENT_STREAM_REQUEST_KEYFRAME,
    CIR_EVENT_STREAM_REPORT_STAT,
    CIR_EVENT_STREAM_REPORT_DROPPED_FRAME,
    CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED,
    CIR_EVENT_STREAM_AUDIO_BW_CHANGED,
    CIR_EVENT_STREAM_AUDIO_CAPTURE_LEVEL_ADJ,
    CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT,
};

const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

// The reference of a call ("dflt-user"); logs the refusal.
bool take(cir_stream_t* s) {
  if (s && cir_stream_retain(s)) return true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "Already released stream %p", static_cast<void*>(s));
  return false;
}

// The call tracer entry and the TRACF lines of the lifecycle calls.
class Trace {
 public:
  Trace(const char* func, cir_stream_t* s) : func_(func) {
    osm_workqueue_tracer_enter("%s() name:%s", func, name_of(s));
    if (on())
      osm_log_print(OSM_LOG_INFO, "TRACF", "--", func, __LINE__, "%*s%s() BEGIN(name:%s)",
                    osm_workqueue_tracer_get_depth() + 1, "", func, name_of(s));
  }
  ~Trace() {
    if (on())
      osm_log_print(OSM_LOG_INFO, "TRACF", "--", func_, __LINE__, "%*s%s() END", osm_workqueue_tracer_get_depth() + 1,
                    "", func_);
    osm_workqueue_tracer_leave();
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  static bool on() {
    return osm_log_trace_switch.load(std::memory_order_relaxed) &&
           osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO;
  }
  const char* func_;
};

// Runs the task as the stream's mode says: posted in asynchronous-call
// mode, else at once on the stream's queue or waited for. True when the
// task ran (or was posted).
bool dispatch(cir_stream_t* s, cir_task_handler_t h, osm_ova_t* pack, void* data, void* out, void* user_data,
              cir_task_completion_t completion) {
  if (s->async_call) return cir_taskqueue_async(s->taskq, h, s, pack, data, s, user_data, completion);
  return cir_taskqueue_run(s->taskq, h, s, pack, data, out, s, user_data, completion);
}

uint32_t code(bool ok) { return static_cast<uint32_t>(ok ? CIR_OK : CIR_ERROR); }

void write_bool(cir_task_ctx_t* ctx, bool v) {
  if (ctx->out) *static_cast<bool*>(ctx->out) = v;
}

// ---- tasks ---------------------------------------------------------------

void task_open(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const auto* src = osm_ova_next_as<const cir_media_attr_t*>(ctx->args);
  const auto* tgt = osm_ova_next_as<const cir_media_attr_t*>(ctx->args);
  const bool ok = s->ops.open ? s->ops.open(s, src, tgt) : false;
  write_bool(ctx, ok);
  ctx->result = code(ok);
}

void task_start(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const bool ok = s->ops.start ? s->ops.start(s) : false;
  write_bool(ctx, ok);
  ctx->result = code(ok);
}

void task_pause(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const bool ok = s->ops.pause ? s->ops.pause(s) : true;
  write_bool(ctx, ok);
  ctx->result = code(ok);
}

void task_resume(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const bool ok = s->ops.resume ? s->ops.resume(s) : true;
  write_bool(ctx, ok);
  ctx->result = code(ok);
}

void task_stop(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  auto* stat = osm_ova_next_as<cir_stat_t*>(ctx->args);
  const bool ok = s->ops.stop ? s->ops.stop(s) : false;
  // Statistics of the stopped stream.
  if (stat) {
    if (s->ops.getstat) s->ops.getstat(s, stat);
    if (s->ops.logstat) s->ops.logstat(s, stat, kStopStatTitle);
  }
  write_bool(ctx, ok);
  ctx->result = code(ok);
  if (ctx->completion) {
    osm_ova_t* rp = osm_ova_create(nullptr, 1, "stop_result");
    if (rp) {
      if (stat)
        osm_ova_put_obj(rp, stat);
      else
        osm_ova_put<cir_stat_t*>(rp, nullptr);
    }
    ctx->result_pack = rp;
  }
}

void task_close(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const bool ok = s->ops.close ? s->ops.close(s) : false;
  write_bool(ctx, ok);
  ctx->result = code(ok);
}

void task_attach(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  auto* target = osm_ova_next_as<cir_iface_t*>(ctx->args);
  const bool ok = target && cir_unit_attach_target(&s->unit, target);
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = ok ? 0 : -1;
  ctx->result = code(ok);
}

void task_detach(cir_task_ctx_t* ctx) { cir_unit_detach_target(&static_cast<cir_stream_t*>(ctx->obj)->unit); }

void regist(cir_stream_t* s, uint32_t id, void* subscriber, osm_evtq_handler_t handler, osm_workqueue_t* delivery) {
  if (!s->delegate_evtq) return;
  if (id == CIR_EVENT_STREAM_CLASS) {
    for (uint32_t e : kAllStreamEvents) osm_evtq_regist_int(s->delegate_evtq, subscriber, e, handler, subscriber, delivery);
  } else {
    osm_evtq_regist_int(s->delegate_evtq, subscriber, id, handler, subscriber, delivery);
  }
}

void unregist(cir_stream_t* s, uint32_t id, void* subscriber, osm_evtq_handler_t handler) {
  if (!s->delegate_evtq) return;
  if (id == CIR_EVENT_STREAM_CLASS) {
    for (uint32_t e : kAllStreamEvents) osm_evtq_unregist_int(s->delegate_evtq, subscriber, e, handler);
  } else {
    osm_evtq_unregist_int(s->delegate_evtq, subscriber, id, handler);
  }
}

cir_stream_subscription_t* find_subscription(cir_stream_t* s, uint32_t id, void* subscriber,
                                             osm_evtq_handler_t handler) {
  for (osm_list_t* p = s->subscriptions.next; p != &s->subscriptions; p = p->next) {
    auto* sub = static_cast<cir_stream_subscription_t*>(p->owner);
    if (sub->subscriber == subscriber && sub->handler == handler && sub->id == id) return sub;
  }
  return nullptr;
}

const char* label_or_null(void* obj) { return obj ? static_cast<osm_obj_t*>(obj)->label : "null"; }

void subscription_destroy(void* p) { osm_mem_release(p); }

void task_subscribe(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const auto id = static_cast<uint32_t>(osm_ova_next(ctx->args));
  void* subscriber = osm_ova_next_as<void*>(ctx->args);
  auto handler = osm_ova_next_as<osm_evtq_handler_t>(ctx->args);
  auto* delivery = osm_ova_next_as<osm_workqueue_t*>(ctx->args);
  if (find_subscription(s, id, subscriber, handler)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already subscribed event_id[%s], subscriber[%s], callback[%p]", cir_event_id_name(id),
            label_or_null(subscriber), reinterpret_cast<void*>(handler));
    write_bool(ctx, false);
    ctx->result = code(false);
    return;
  }
  auto* sub = static_cast<cir_stream_subscription_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_stream_subscription_t)));
  if (!sub) {
    write_bool(ctx, false);
    ctx->result = code(false);
    return;
  }
  osm_obj_init(sub, "subscriber.streamevent", subscription_destroy, sub);
  osm_list_init(&sub->link, sub);
  sub->subscriber = subscriber;
  sub->id = id;
  sub->handler = handler;
  osm_list_insert_before(&s->subscriptions, &sub->link);
  regist(s, id, subscriber, handler, delivery);
  write_bool(ctx, true);
  ctx->result = code(true);
}

void task_unsubscribe(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const auto id = static_cast<uint32_t>(osm_ova_next(ctx->args));
  void* subscriber = osm_ova_next_as<void*>(ctx->args);
  auto handler = osm_ova_next_as<osm_evtq_handler_t>(ctx->args);
  write_bool(ctx, false);
  ctx->result = CIR_OK;
  cir_stream_subscription_t* sub = find_subscription(s, id, subscriber, handler);
  if (!sub) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Maybe already unsubscribed event_id[%s], subscriber[%s], callback[%p]",
            cir_event_id_name(id), label_or_null(subscriber), reinterpret_cast<void*>(handler));
    return;
  }
  unregist(s, id, subscriber, handler);
  osm_list_unlink(&sub->link);
  osm_obj_release(sub, kUser, "--", __LINE__);
  write_bool(ctx, true);
}

void task_set_delegate(cir_task_ctx_t* ctx) {
  auto* evtq = static_cast<osm_evtq_t*>(ctx->data);
  cir_stream_set_delegate_evtqueue_z(static_cast<cir_stream_t*>(ctx->obj), evtq);
  if (evtq) osm_evtq_release(evtq);  // the task's reference
}

void task_ctrl(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  const auto* e = static_cast<const cir_stream_ctrl_entry_t*>(ctx->data);
  const int32_t r = e->handler(s, e->id, ctx->args);
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = r;
  ctx->result = static_cast<uint32_t>(r);
}

void task_mprobe_add(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  auto* address = osm_ova_next_as<osm_ostr_t*>(ctx->args);
  auto* key = osm_ova_next_as<osm_ostr_t*>(ctx->args);
  auto* target = osm_ova_next_as<cir_iface_t*>(ctx->args);
  const bool ok = cir_stream_mprobe_add_target_z(s, osm_ostr_get_str(address), key ? osm_ostr_get_str(key) : nullptr,
                                                 target);
  write_bool(ctx, ok);
  ctx->result = CIR_OK;
  if (ctx->completion) {
    osm_ova_t* rp = osm_ova_create(nullptr, 1, "ova_result");
    if (rp) {
      osm_ova_put_obj(rp, address);
      if (key)
        osm_ova_put_obj(rp, key);
      else
        osm_ova_put<osm_ostr_t*>(rp, nullptr);
    }
    ctx->result_pack = rp;
  }
}

void task_mprobe_remove(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  auto* address = osm_ova_next_as<osm_ostr_t*>(ctx->args);
  auto* target = osm_ova_next_as<cir_iface_t*>(ctx->args);
  const bool ok = cir_stream_mprobe_remove_target_z(s, osm_ostr_get_str(address), target);
  write_bool(ctx, ok);
  ctx->result = CIR_OK;
  if (ctx->completion) {
    osm_ova_t* rp = osm_ova_create(nullptr, 1, "ova_result");
    if (rp) osm_ova_put_obj(rp, address);
    ctx->result_pack = rp;
  }
}

void task_get_status(cir_task_ctx_t* ctx) {
  *static_cast<uint32_t*>(ctx->out) = static_cast<cir_stream_t*>(ctx->obj)->status;
}

void task_get_internal_evtq(cir_task_ctx_t* ctx) {
  *static_cast<osm_evtq_t**>(ctx->out) = static_cast<cir_stream_t*>(ctx->obj)->internal_evtq;
}

void task_enable_rttrq(cir_task_ctx_t* ctx) {
  const auto enable = static_cast<uint8_t>(osm_ova_next(ctx->args));
  const auto tick = static_cast<int32_t>(osm_ova_next(ctx->args));
  ctx->result = static_cast<uint32_t>(cir_stream_enable_rttrq_z(static_cast<cir_stream_t*>(ctx->obj), enable, tick));
}

void task_update_ext_rtt(cir_task_ctx_t* ctx) {
  const auto rtt = static_cast<uint32_t>(osm_ova_next(ctx->args));
  cir_stream_update_rtt(static_cast<cir_stream_t*>(ctx->obj), rtt);
}

void put_obj_or_null(osm_ova_t* pack, void* obj) {
  if (obj)
    osm_ova_put_obj(pack, obj);
  else
    osm_ova_put<void*>(pack, nullptr);
}

}  // namespace

// ---- names --------------------------------------------------------------

const char* cir_stream_type_name(uint32_t type) {
  static const char* const kNames[] = {"EMPTY",     "NORMAL_AUDIO", "NORMAL_VIDEO", "RTP",
                                       "W2Q_AUDIO", "Q2W_AUDIO",    "W2Q_VIDEO",    "Q2W_VIDEO",
                                       "NORMAL_AUDIO_RX_MIX", "PRESENTATION_VIDEO", "UNKNOWN"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "undef-stream-type";
}

const char* cir_stream_status_name(uint32_t status) {
  static const char* const kNames[] = {"IDLE", "STOPPED", "STARTED", "PAUSED"};
  return status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "undef-stream-status";
}

// ---- lifecycle ------------------------------------------------------------

bool cir_stream_open(cir_stream_t* s, const cir_media_attr_t* src_attr, const cir_media_attr_t* tgt_attr) {
  return cir_stream_open_with_completion(s, src_attr, tgt_attr, nullptr, nullptr);
}

bool cir_stream_open_with_completion(cir_stream_t* s, const cir_media_attr_t* src_attr,
                                     const cir_media_attr_t* tgt_attr, void* user_data,
                                     cir_task_completion_t completion) {
  if (!take(s)) return false;
  bool result = false;
  {
    Trace trace(__func__, s);
    if (!src_attr || !tgt_attr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid null parameter %p,%p", static_cast<const void*>(src_attr),
              static_cast<const void*>(tgt_attr));
    } else {
      if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
        osm_ostr_t* a = osm_ostr_create(nullptr);
        osm_ostr_t* b = osm_ostr_create(nullptr);
        cir_media_attr_print(src_attr, a);
        cir_media_attr_print(tgt_attr, b);
        osm_log_mmsg_t msg;
        osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
        osm_log_msg_add(&msg, "Cirra stream open log\n");
        osm_log_msg_add(&msg, "** Source media attribute **\n");
        osm_log_msg_add_lines(&msg, a ? osm_ostr_get_str(a) : "", "%s", "");
        osm_log_msg_add(&msg, "\n** Target media attribute **\n");
        osm_log_msg_add_lines(&msg, b ? osm_ostr_get_str(b) : "", "%s", "");
        osm_log_msg_end(&msg, "--", __func__, __LINE__);
        osm_ostr_release(a);
        osm_ostr_release(b);
      }
      osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "strm_open");
      if (pack) {
        if (s->async_call) {
          osm_ova_put_bytes(pack, src_attr, sizeof *src_attr);
          osm_ova_put_bytes(pack, tgt_attr, sizeof *tgt_attr);
        } else {
          osm_ova_put<const cir_media_attr_t*>(pack, src_attr);
          osm_ova_put<const cir_media_attr_t*>(pack, tgt_attr);
        }
        const bool ran = dispatch(s, task_open, pack, nullptr, &result, user_data, completion);
        if (s->async_call) result = ran;
        osm_ova_release(pack);
      }
    }
  }
  cir_stream_release(s);
  return result;
}

namespace {

bool simple_call(const char* func, cir_stream_t* s, cir_task_handler_t h) {
  if (!take(s)) return false;
  bool result = false;
  {
    Trace trace(func, s);
    const bool ran = dispatch(s, h, nullptr, nullptr, &result, nullptr, nullptr);
    if (s->async_call) result = ran;
  }
  cir_stream_release(s);
  return result;
}

}  // namespace

bool cir_stream_start_with_completion(cir_stream_t* s) { return simple_call(__func__, s, task_start); }
bool cir_stream_pause_with_completion(cir_stream_t* s) { return simple_call(__func__, s, task_pause); }
bool cir_stream_resume_with_completion(cir_stream_t* s) { return simple_call(__func__, s, task_resume); }
bool cir_stream_close_with_completion(cir_stream_t* s) { return simple_call(__func__, s, task_close); }

bool cir_stream_stop(cir_stream_t* s, cir_stat_t* stat) { return cir_stream_stop_with_completion(s, stat, nullptr, nullptr); }

bool cir_stream_stop_with_completion(cir_stream_t* s, cir_stat_t* stat, void* user_data,
                                     cir_task_completion_t completion) {
  if (!take(s)) return false;
  bool result = false;
  {
    Trace trace(__func__, s);
    osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "strm_stop");
    if (pack) {
      put_obj_or_null(pack, stat);
      const bool ran = dispatch(s, task_stop, pack, nullptr, &result, user_data, completion);
      if (s->async_call) result = ran;
      osm_ova_release(pack);
    }
  }
  cir_stream_release(s);
  return result;
}

int32_t cir_stream_attach_target(cir_stream_t* s, cir_target_t* target) {
  return cir_stream_attach_target_with_completion(s, target, nullptr, nullptr);
}

int32_t cir_stream_attach_target_with_completion(cir_stream_t* s, cir_target_t* target, void* user_data,
                                                 cir_task_completion_t completion) {
  if (!take(s)) return -1;
  int32_t result = -1;
  {
    Trace trace(__func__, s);
    osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "atarget");
    if (pack) {
      put_obj_or_null(pack, target);
      const bool ran = dispatch(s, task_attach, pack, nullptr, &result, user_data, completion);
      if (s->async_call) result = ran ? 1 : 0;
      osm_ova_release(pack);
    }
  }
  cir_stream_release(s);
  return result;
}

void cir_stream_detach_target_with_completion(cir_stream_t* s) {
  if (!take(s)) return;
  {
    Trace trace(__func__, s);
    dispatch(s, task_detach, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  cir_stream_release(s);
}

// ---- events -------------------------------------------------------------------

bool cir_stream_subscribe_event(cir_stream_t* s, uint32_t id, void* subscriber, osm_evtq_handler_t handler,
                                osm_workqueue_t* delivery) {
  return cir_stream_subscribe_event_with_completion(s, id, subscriber, handler, delivery, nullptr, nullptr);
}

bool cir_stream_subscribe_event_with_completion(cir_stream_t* s, uint32_t id, void* subscriber,
                                                osm_evtq_handler_t handler, osm_workqueue_t* delivery,
                                                void* user_data, cir_task_completion_t completion) {
  if (!take(s)) return false;
  bool result = false;
  osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "strm_subs_evts");
  if (pack) {
    osm_ova_put<uint64_t>(pack, id);
    put_obj_or_null(pack, subscriber);
    osm_ova_put<osm_evtq_handler_t>(pack, handler);
    put_obj_or_null(pack, delivery);
    const bool ran = dispatch(s, task_subscribe, pack, nullptr, &result, user_data, completion);
    if (s->async_call) result = ran;
    osm_ova_release(pack);
  }
  cir_stream_release(s);
  return result;
}

bool cir_stream_unsubscribe_event(cir_stream_t* s, uint32_t id, void* subscriber, osm_evtq_handler_t handler) {
  return cir_stream_unsubscribe_event_with_completion(s, id, subscriber, handler, nullptr, nullptr);
}

bool cir_stream_unsubscribe_event_with_completion(cir_stream_t* s, uint32_t id, void* subscriber,
                                                  osm_evtq_handler_t handler, void* user_data,
                                                  cir_task_completion_t completion) {
  if (!take(s)) return false;
  bool result = false;
  osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "strm_unsubs_evts");
  if (pack) {
    osm_ova_put<uint64_t>(pack, id);
    put_obj_or_null(pack, subscriber);
    osm_ova_put<osm_evtq_handler_t>(pack, handler);
    const bool ran = dispatch(s, task_unsubscribe, pack, nullptr, &result, user_data, completion);
    if (s->async_call) result = ran;
    osm_ova_release(pack);
  }
  cir_stream_release(s);
  return result;
}

void cir_stream_set_delegate_evtqueue_with_completion(cir_stream_t* s, osm_evtq_t* evtq) {
  if (!take(s)) return;
  if (!evtq || osm_evtq_retain(evtq)) {
    if (s->async_call) {
      if (!cir_taskqueue_async(s->taskq, task_set_delegate, s, nullptr, evtq, s, nullptr, nullptr) && evtq)
        osm_evtq_release(evtq);
    } else if (!cir_taskqueue_run(s->taskq, task_set_delegate, s, nullptr, evtq, nullptr, s, nullptr, nullptr) &&
               evtq) {
      osm_evtq_release(evtq);
    }
  }
  cir_stream_release(s);
}

// ---- controls ---------------------------------------------------------------------

int32_t cir_stream_ctrl(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  return cir_stream_ctrl_with_completion(s, id, pack, nullptr, nullptr);
}

int32_t cir_stream_ctrl_with_completion(cir_stream_t* s, uint32_t id, osm_ova_t* pack, void* user_data,
                                        cir_task_completion_t completion) {
  if (!take(s)) return CIR_ERROR_INVALID_STATUS;
  int32_t result;
  if (id == 0 || !s->ctrl_map || s->ctrl_count == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid control stream:%s(%p), ctrl_id:%u, map(%p) count(%d)", name_of(s),
            static_cast<void*>(s), id, static_cast<const void*>(s->ctrl_map), static_cast<int>(s->ctrl_count));
    result = CIR_ERROR_INVALID_VALUE;
  } else {
    result = CIR_ERROR_NOT_SUPPORTED;
    for (uint32_t i = 0; i < s->ctrl_count; ++i) {
      const cir_stream_ctrl_entry_t* e = &s->ctrl_map[i];
      if (!e->handler || e->id != id) continue;
      if (e->mode == CIR_STREAM_CTRL_MODE_DIRECT) {
        result = e->handler(s, e->id, pack);
      } else if (e->mode == CIR_STREAM_CTRL_MODE_ASYNC ||
                 (s->async_call && e->mode == CIR_STREAM_CTRL_MODE_SYNC)) {
        if (cir_taskqueue_async(s->taskq, task_ctrl, s, pack, const_cast<cir_stream_ctrl_entry_t*>(e), s, user_data,
                                completion))
          result = CIR_QUEUED_TASK;
      } else if (e->mode == CIR_STREAM_CTRL_MODE_SYNC) {
        cir_taskqueue_run(s->taskq, task_ctrl, s, pack, const_cast<cir_stream_ctrl_entry_t*>(e), &result, s,
                          user_data, completion);
      }
      break;
    }
  }
  cir_stream_release(s);
  return result;
}

// ---- media probes -------------------------------------------------------------------

bool cir_stream_mprobe_add_target_with_key(cir_stream_t* s, const char* address, const char* key,
                                           cir_iface_t* target) {
  return cir_stream_mprobe_add_target_with_key_with_completion(s, address, key, target, nullptr, nullptr);
}

bool cir_stream_mprobe_add_target_with_key_with_completion(cir_stream_t* s, const char* address, const char* key,
                                                           cir_iface_t* target, void* user_data,
                                                           cir_task_completion_t completion) {
  if (!take(s)) return false;
  bool result = false;
  osm_ostr_t* a = address ? osm_ostr_create_with_str(nullptr, address) : nullptr;
  osm_ostr_t* k = key ? osm_ostr_create_with_str(nullptr, key) : nullptr;
  osm_ova_t* pack = a ? osm_ova_create(s->ova_pool, 1, "add_target") : nullptr;
  if (pack) {
    osm_ova_put_obj(pack, a);
    put_obj_or_null(pack, k);
    put_obj_or_null(pack, target);
    const bool ran = dispatch(s, task_mprobe_add, pack, nullptr, &result, user_data, completion);
    if (s->async_call) result = false;
    (void)ran;
    osm_ova_release(pack);
  } else if (!address) {
    OSM_LOG_ASSERT("Invalid null");
  }
  osm_ostr_release(a);
  osm_ostr_release(k);
  cir_stream_release(s);
  return result;
}

bool cir_stream_mprobe_remove_target(cir_stream_t* s, const char* address, cir_iface_t* target) {
  return cir_stream_mprobe_remove_target_with_completion(s, address, target, nullptr, nullptr);
}

bool cir_stream_mprobe_remove_target_with_completion(cir_stream_t* s, const char* address, cir_iface_t* target,
                                                     void* user_data, cir_task_completion_t completion) {
  if (!take(s)) return false;
  bool result = false;
  osm_ostr_t* a = address ? osm_ostr_create_with_str(nullptr, address) : nullptr;
  osm_ova_t* pack = a ? osm_ova_create(s->ova_pool, 1, "remove_target") : nullptr;
  if (pack) {
    osm_ova_put_obj(pack, a);
    put_obj_or_null(pack, target);
    dispatch(s, task_mprobe_remove, pack, nullptr, &result, user_data, completion);
    if (s->async_call) result = false;
    osm_ova_release(pack);
  } else if (!address) {
    OSM_LOG_ASSERT("Invalid null");
  }
  osm_ostr_release(a);
  cir_stream_release(s);
  return result;
}

char* cir_stream_mprobe_get_address_z(const char* name, int32_t place, char* buf, size_t size) {
  if (!buf) {
    OSM_LOG_ASSERT("Invalid null");
    return nullptr;
  }
  char c = 'X';
  if (place == CIR_STREAM_MPROBE_INPUT)
    c = 'I';
  else if (place == CIR_STREAM_MPROBE_OUTPUT)
    c = 'O';
  else if (place == CIR_STREAM_MPROBE_NODE)
    c = 'N';
  snprintf(buf, size, "%s %c", name ? name : "", c);
  return buf;
}

// ---- round-trip time ---------------------------------------------------------------------

int32_t cir_stream_enable_rttrq(cir_stream_t* s, uint8_t enable, int32_t tick) {
  if (!s) return CIR_ERROR;
  osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "enable_rttrq");
  if (!pack) return CIR_ERROR;
  osm_ova_put<uint64_t>(pack, enable);
  osm_ova_put<int64_t>(pack, tick);
  cir_taskqueue_async(s->taskq, task_enable_rttrq, s, pack, nullptr, s, nullptr, nullptr);
  osm_ova_release(pack);
  return CIR_QUEUED_TASK;
}

int32_t cir_stream_update_ext_rtt(cir_stream_t* s, uint32_t rtt_ms) {
  if (!s) return CIR_ERROR;
  osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "update_ext_rtt");
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to update ext rtt (create ova)");
    return CIR_ERROR;
  }
  osm_ova_put<uint64_t>(pack, rtt_ms);
  cir_taskqueue_async(s->taskq, task_update_ext_rtt, s, pack, nullptr, s, nullptr, nullptr);
  osm_ova_release(pack);
  return CIR_QUEUED_TASK;
}

// ---- input -------------------------------------------------------------------------------

int32_t cir_stream_put_scp(cir_stream_t* s, const void* /*info*/, const uint8_t* pkt, uint32_t len) {
  if (!s) return CIR_PASS;
  cir_stat_t* scp = cir_stat_create_with_data(nullptr, "scp", pkt, pkt ? len : 0);
  if (!scp) return CIR_ERROR;
  scp->rx_time = osm_time_get_mono_ns();
  const int32_t r = s->on_scp_entry ? s->on_scp_entry(s, nullptr, scp) : cir_stream_impl_on_scp_async(s, nullptr, scp);
  cir_stat_release(scp);
  return r;
}

int32_t cir_stream_put_frame(cir_stream_t* s, cir_frame_t* frame) {
  if (!s) return CIR_ERROR_INVALID_STATUS;
  return cir_iface_on_media(&s->unit.iface, nullptr, frame);
}

// ---- accessors --------------------------------------------------------------------------

uint32_t cir_stream_get_status(cir_stream_t* s) {
  if (!take(s)) return CIR_STREAM_STATUS_IDLE;
  uint32_t status = CIR_STREAM_STATUS_IDLE;
  cir_taskqueue_run(s->taskq, task_get_status, s, nullptr, nullptr, &status, s, nullptr, nullptr);
  cir_stream_release(s);
  return status;
}

osm_evtq_t* cir_stream_get_internal_evtq(cir_stream_t* s) {
  if (!take(s)) return nullptr;
  osm_evtq_t* q = nullptr;
  cir_taskqueue_run(s->taskq, task_get_internal_evtq, s, nullptr, nullptr, &q, s, nullptr, nullptr);
  cir_stream_release(s);
  return q;
}

osm_taskqueue_t* cir_stream_get_taskqueue(cir_stream_t* s) { return s ? s->taskq.get() : nullptr; }

cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* s) { return s ? s->frame_zone.get() : nullptr; }

cir_mod_factory_t* cir_stream_get_mod_factory(cir_stream_t* s) { return s ? s->mod_factory.get() : nullptr; }

osm_mempool_t* cir_stream_get_ova_pool(cir_stream_t* s) { return s ? s->ova_pool.get() : nullptr; }

const cir_stream_attr_t* cir_stream_get_attr(cir_stream_t* s) { return s ? &s->attr : nullptr; }

bool cir_stream_retain(cir_stream_t* s) { return s && osm_obj_retain(s, kUser, "--", __LINE__); }

void cir_stream_release(cir_stream_t* s) {
  if (s) osm_obj_release(s, kUser, "--", __LINE__);
}
