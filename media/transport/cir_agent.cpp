#include "media/transport/cir_agent.h"

#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_agent_ccfs.h"
#include "media/transport/cir_agent_int.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "A.AGENT";
const char kPrivTag[] = "A.PRIV";

// A subscription ("subscriber.agentevent").
struct agent_sub {
  osm_obj_t obj;
  void* subscriber;  // retained
  uint32_t event_id;
  osm_evtq_handler_t callback;
  osm_list_t link;  // owner = this record
};

void sub_destroy(void* arg) {
  auto* s = static_cast<agent_sub*>(arg);
  osm_obj_release(s->subscriber, kPrivTag, "--", __LINE__);
  osm_mem_release(s);
}

// The ids one subscription stands for.
int event_ids(uint32_t id, uint32_t out[4]) {
  if (id == CIR_EVENT_AGENT_CLASS) {
    for (int i = 0; i < 4; ++i) out[i] = CIR_EVENT_AGENT_START + static_cast<uint32_t>(i);
    return 4;
  }
  out[0] = id;
  return 1;
}

bool hold(cir_agent_t* agent) {
  if (agent && osm_obj_retain(agent, kTag, "--", __LINE__)) return true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "Already released agent %p", static_cast<void*>(agent));
  return false;
}

void unhold(cir_agent_t* agent) { osm_obj_release(agent, kTag, "--", __LINE__); }

void complete(cir_task_ctx_t* ctx, int32_t result) {
  ctx->result = static_cast<uint32_t>(result);
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = result;
}

void task_completion(void* user_data, uint32_t result, osm_ova_t*) {
  auto* pair = static_cast<void**>(user_data);
  auto cb = reinterpret_cast<cir_agent_completion_t>(pair[1]);
  if (cb) cb(pair[0], static_cast<int32_t>(result));
  delete[] pair;
}

// Runs the handler on the agent's queue, posted or synchronously; the
// completion (when given) receives the user data and the task's result.
bool run_on_queue(cir_agent_t* agent, bool posted, cir_task_handler_t handler, osm_ova_t* args, void* data,
                  int32_t* out, void* user_data, cir_agent_completion_t completion) {
  void** pair = nullptr;
  if (completion) pair = new void*[2]{user_data, reinterpret_cast<void*>(completion)};
  bool ok;
  if (posted)
    ok = cir_taskqueue_async(agent->taskq, handler, agent, args, data, agent, pair, pair ? task_completion : nullptr);
  else
    ok = cir_taskqueue_run(agent->taskq, handler, agent, args, data, out, agent, pair, pair ? task_completion : nullptr);
  if (!ok) delete[] pair;
  return ok;
}

void ctrl_task(cir_task_ctx_t* ctx) {
  auto* agent = static_cast<cir_agent_t*>(ctx->obj);
  auto* entry = static_cast<const cir_agent_ctrl_entry_t*>(ctx->data);
  complete(ctx, entry->handler(agent, entry->id, ctx->args));
}

void subscribe_task(cir_task_ctx_t* ctx) {
  auto* agent = static_cast<cir_agent_t*>(ctx->obj);
  osm_ova_t* a = ctx->args;
  const auto id = osm_ova_next_as<uint32_t>(a);
  auto* subscriber = osm_ova_next_as<void*>(a);
  auto callback = osm_ova_next_as<osm_evtq_handler_t>(a);
  auto* cb_user = osm_ova_next_as<void*>(a);
  for (osm_list_t* n = agent->subscribers.next; n != &agent->subscribers; n = n->next) {
    auto* s = static_cast<agent_sub*>(n->owner);
    if (s->subscriber == subscriber && s->callback == callback && s->event_id == id) {
      OSM_LOG(OSM_LOG_MIN, kPrivTag, "Already subscribed event_id[%s], subscriber[%s], callback[%p]",
              cir_event_id_name(id), static_cast<osm_obj_t*>(subscriber)->label, reinterpret_cast<void*>(callback));
      ctx->result = static_cast<uint32_t>(CIR_ERROR);
      if (ctx->out) *static_cast<int32_t*>(ctx->out) = 0;
      return;
    }
  }
  auto* s = static_cast<agent_sub*>(osm_mem_calloc(agent->zone, 8, 1, sizeof(agent_sub)));
  if (!s || !osm_obj_retain(subscriber, kPrivTag, "--", __LINE__)) {
    osm_mem_release(s);
    ctx->result = static_cast<uint32_t>(CIR_ERROR);
    if (ctx->out) *static_cast<int32_t*>(ctx->out) = 0;
    return;
  }
  osm_obj_init(s, "subscriber.agentevent", sub_destroy, s);
  s->subscriber = subscriber;
  s->event_id = id;
  s->callback = callback;
  osm_list_init(&s->link, s);
  osm_list_insert_before(&agent->subscribers, &s->link);
  if (agent->delegate_evtq) {
    uint32_t ids[4];
    const int n = event_ids(id, ids);
    for (int i = 0; i < n; ++i) osm_evtq_regist_int(agent->delegate_evtq, subscriber, ids[i], callback, cb_user, nullptr);
  }
  ctx->result = 0;
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = 1;
}

void unsubscribe_task(cir_task_ctx_t* ctx) {
  auto* agent = static_cast<cir_agent_t*>(ctx->obj);
  osm_ova_t* a = ctx->args;
  const auto id = osm_ova_next_as<uint32_t>(a);
  auto* subscriber = osm_ova_next_as<void*>(a);
  auto callback = osm_ova_next_as<osm_evtq_handler_t>(a);
  int32_t found = 0;
  for (osm_list_t* n = agent->subscribers.next; n != &agent->subscribers; n = n->next) {
    auto* s = static_cast<agent_sub*>(n->owner);
    if (s->subscriber == subscriber && s->callback == callback && s->event_id == id) {
      if (agent->delegate_evtq) {
        uint32_t ids[4];
        const int cnt = event_ids(id, ids);
        for (int i = 0; i < cnt; ++i) osm_evtq_unregist_int(agent->delegate_evtq, subscriber, ids[i], callback);
      }
      osm_list_unlink(n);
      osm_obj_release(s, kPrivTag, "--", __LINE__);
      found = 1;
      break;
    }
    OSM_LOG(OSM_LOG_INFO, kPrivTag, "Maybe already unsubscribed event_id[%s], subscriber[%s], callback[%p]",
            cir_event_id_name(id), static_cast<osm_obj_t*>(subscriber)->label, reinterpret_cast<void*>(callback));
  }
  ctx->result = 0;
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = found;
}

void start_task(cir_task_ctx_t* ctx) {
  auto* agent = static_cast<cir_agent_t*>(ctx->obj);
  const uint8_t r = agent->op_start ? agent->op_start(agent) : 0;
  ctx->result = static_cast<uint32_t>(r == 1 ? 0 : CIR_ERROR);
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = r;
}

void stop_task(cir_task_ctx_t* ctx) {
  auto* agent = static_cast<cir_agent_t*>(ctx->obj);
  const uint8_t r = agent->op_stop ? agent->op_stop(agent) : 0;
  ctx->result = static_cast<uint32_t>(r == 1 ? 0 : CIR_ERROR);
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = r;
}

void set_delegate_task(cir_task_ctx_t* ctx) {
  auto* agent = static_cast<cir_agent_t*>(ctx->obj);
  auto* evtq = static_cast<osm_evtq_t*>(ctx->data);
  cir_agent_set_delegate_evtqueue_z(agent, evtq);
  if (evtq) osm_evtq_release(evtq);
  ctx->result = 0;
}

void scp_task(cir_task_ctx_t* ctx) {
  auto* agent = static_cast<cir_agent_t*>(ctx->obj);
  auto* msg = static_cast<cir_stat_t*>(ctx->data);
  cir_rtcp_fb_hdr_t hdr{};
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_DBG &&
      cir_rtcp_fb_parse_hdr(static_cast<const uint8_t*>(msg->data), msg->size, &hdr))
    OSM_LOG(OSM_LOG_DBG, kPrivTag, "Received scp fmt:%s", cir_fci_fmt_to_str(hdr.pt, hdr.fmt));
  const int32_t r = agent->op_on_scp ? agent->op_on_scp(agent, msg) : CIR_ERROR_NOT_SUPPORTED;
  cir_stat_release(msg);
  ctx->result = static_cast<uint32_t>(r);
}

int32_t iface_on_media(void* user, const cir_origin_t*, cir_frame_t* frame) {
  return cir_agent_on_media(static_cast<cir_agent_t*>(user), frame);
}

int32_t impl_on_scp(cir_agent_t* agent, cir_stat_t* msg);

int32_t iface_on_scp(void* user, uint32_t, void* args) {
  return impl_on_scp(static_cast<cir_agent_t*>(user), static_cast<cir_stat_t*>(args));
}

int32_t impl_on_scp(cir_agent_t* agent, cir_stat_t* msg) {
  if (!agent || !osm_obj_retain(agent, kTag, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to proc a media, agent is already released, agent=%p", static_cast<void*>(agent));
    return CIR_PASS;
  }
  int32_t r = CIR_ERROR_INVALID_STATUS;
  if (agent->state.load() == CIR_AGENT_STATE_STARTED && cir_stat_retain(msg)) {
    if (msg->rx_time == 0) msg->rx_time = osm_time_get_mono_ns();
    if (cir_taskqueue_async(agent->taskq, scp_task, agent, nullptr, msg, agent, nullptr, nullptr)) {
      r = CIR_QUEUED_TASK;
    } else {
      cir_stat_release(msg);
      r = CIR_ERROR;
    }
  }
  unhold(agent);
  return r;
}

void agent_obj_release(void* arg) {
  auto* agent = static_cast<cir_agent_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kPrivTag, "%s:%p will be uninit", agent->name, arg);
  if (agent->op_uninit) agent->op_uninit(agent);
  cir_agent_super_uninit(agent);
  osm_mem_release(agent);
}

int32_t fire(cir_agent_t* agent, uint32_t id, int kind, void* data, uint32_t value) {
  if (!agent) return CIR_ERROR;
  if (!agent->delegate_evtq) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Can't fire event %s because the delegate evtq is null", cir_event_id_name(id));
    return 1;
  }
  const cir_event_src_t src{CIR_EVENT_SRC_AGENT, agent};
  bool ok;
  if (kind == 0)
    ok = cir_event_dispatch_async_with_data_param(agent->delegate_evtq, id, nullptr, &src, data);
  else if (kind == 1)
    ok = cir_event_dispatch_async_with_uint32_param(agent->delegate_evtq, id, nullptr, &src, value);
  else
    ok = cir_event_dispatch_async_with_void_param(agent->delegate_evtq, id, nullptr, &src, data);
  return ok ? 1 : 0;
}

}  // namespace

bool cir_agent_super_init(cir_agent_t* agent, const char* name, uint32_t type, void (*uninit)(cir_agent_t* agent),
                          osm_taskqueue_t* taskq, osm_ova_t* params) {
  snprintf(agent->name, sizeof(agent->name), "%s", name ? name : "agent");
  cir_iface_init_with_handler(&agent->iface, nullptr, agent->name, agent_obj_release, agent, iface_on_media,
                              iface_on_scp);
  agent->outside_refs.store(1);
  if (agent->async_media) OSM_LOG_ASSERT("Not support async media");
  uint32_t flag = 0;
  if (params && osm_ova_get_keyed(params, CIR_AGENT_KEY_ASYNC_CTRL, strlen(CIR_AGENT_KEY_ASYNC_CTRL), &flag, 4))
    agent->async_ctrl = 1;
  agent->zone = osm_zone_create(agent->name);
  if (!agent->zone) {
    OSM_LOG(OSM_LOG_MAJ, kPrivTag, "failed to create mem zone");
    return false;
  }
  agent->ova_pool = osm_ova_pool_create(agent->zone, agent->name);
  if (!agent->ova_pool) {
    osm_obj_release(agent->zone, kPrivTag, "--", __LINE__);
    agent->zone = nullptr;
    OSM_LOG(OSM_LOG_MAJ, kPrivTag, "failed to create ova pool");
    return false;
  }
  if (!taskq || !osm_obj_retain(taskq, kPrivTag, "--", __LINE__)) {
    osm_mempool_release(agent->ova_pool);
    osm_obj_release(agent->zone, kPrivTag, "--", __LINE__);
    agent->ova_pool = nullptr;
    agent->zone = nullptr;
    OSM_LOG(OSM_LOG_MAJ, kPrivTag, "Failed to retain taskqueue=%p", static_cast<void*>(taskq));
    return false;
  }
  agent->taskq = taskq;
  osm_list_init(&agent->subscribers, nullptr);
  agent->type = type;
  agent->state.store(CIR_AGENT_STATE_IDLE);
  agent->op_uninit = uninit;
  OSM_LOG(OSM_LOG_INFO, kPrivTag, "agent Initialized[%s], taskqueue=%s:%p", agent->name,
          reinterpret_cast<osm_obj_t*>(taskq)->label, static_cast<void*>(taskq));
  return true;
}

void cir_agent_super_uninit(cir_agent_t* agent) {
  if (!agent) return;
  if (agent->subscribers.next) {
    while (!osm_list_is_empty(&agent->subscribers)) {
      osm_list_t* n = agent->subscribers.next;
      auto* s = static_cast<agent_sub*>(n->owner);
      if (agent->delegate_evtq) {
        uint32_t ids[4];
        const int cnt = event_ids(s->event_id, ids);
        for (int i = 0; i < cnt; ++i) osm_evtq_unregist_int(agent->delegate_evtq, s->subscriber, ids[i], s->callback);
      }
      osm_list_unlink(n);
      osm_obj_release(s, kPrivTag, "--", __LINE__);
    }
  }
  cir_agent_set_delegate_evtqueue_z(agent, nullptr);
  osm_mempool_release(agent->ova_pool);
  agent->ova_pool = nullptr;
  if (agent->zone) osm_obj_release(agent->zone, kPrivTag, "--", __LINE__);
  agent->zone = nullptr;
  if (agent->taskq) osm_obj_release(agent->taskq, kPrivTag, "--", __LINE__);
  agent->taskq = nullptr;
  cir_iface_clear(&agent->iface);
}

bool _agent_set_started(cir_agent_t* agent) {
  uint32_t s = agent->state.load();
  if (s == CIR_AGENT_STATE_STARTED) return false;
  agent->state.store(CIR_AGENT_STATE_STARTED);
  return true;
}

bool _agent_set_stopped(cir_agent_t* agent) {
  uint32_t expected = CIR_AGENT_STATE_STARTED;
  return agent->state.compare_exchange_strong(expected, CIR_AGENT_STATE_STOPPED);
}

cir_agent_t* cir_create_agent_with_params(void*, const char* name, int32_t type, uint32_t id, osm_taskqueue_t* taskq,
                                          osm_ova_t* params) {
  OSM_TRACF_BEGIN_FMT(" name:%s", name ? name : "");
  cir_agent_t* agent = nullptr;
  if (type == CIR_AGENT_TYPE_CCFS_TXER)
    agent = cir_agent_ccfs_txer_create(nullptr, name, id, taskq, params);
  else if (type == CIR_AGENT_TYPE_CCFS_RXER)
    agent = cir_agent_ccfs_rxer_create(nullptr, name, id, taskq, params);
  else
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to create an agent, unknown agent type=%d", type);
  if (agent) agent->type = static_cast<uint32_t>(type);
  OSM_TRACF_END();
  return agent;
}

int32_t cir_agent_ctrl_with_completion(cir_agent_t* agent, uint32_t ctrl_id, osm_ova_t* args, void* user_data,
                                       cir_agent_completion_t completion) {
  if (!hold(agent)) return CIR_ERROR_INVALID_STATUS;
  int32_t result = CIR_ERROR_NOT_SUPPORTED;
  if (ctrl_id == 0 || !agent->ctrl_map || agent->ctrl_count <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid control agent:%s(%p), ctrl_id:%u, map(%p) count(%d)", agent->name,
            static_cast<void*>(agent), ctrl_id, static_cast<const void*>(agent->ctrl_map), agent->ctrl_count);
    unhold(agent);
    return CIR_ERROR_INVALID_VALUE;
  }
  for (int32_t i = 0; i < agent->ctrl_count; ++i) {
    const cir_agent_ctrl_entry_t* e = &agent->ctrl_map[i];
    if (!e->handler || e->id != ctrl_id) continue;
    if (e->mode == 0) {
      result = e->handler(agent, ctrl_id, args);
      if (completion) completion(user_data, result);
    } else if (agent->async_ctrl || e->mode == 2) {
      result = run_on_queue(agent, true, ctrl_task, args, const_cast<cir_agent_ctrl_entry_t*>(e), nullptr, user_data,
                            completion)
                   ? CIR_QUEUED_TASK
                   : CIR_ERROR;
    } else {
      result = CIR_ERROR;
      if (!run_on_queue(agent, false, ctrl_task, args, const_cast<cir_agent_ctrl_entry_t*>(e), &result, user_data,
                        completion))
        result = CIR_ERROR;
    }
    break;
  }
  unhold(agent);
  return result;
}

extern "C" int32_t cir_agent_ctrl(cir_agent_t* agent, uint32_t ctrl_id, osm_ova_t* args) {
  return cir_agent_ctrl_with_completion(agent, ctrl_id, args, nullptr, nullptr);
}

uint8_t cir_agent_subscribe_event_with_completion(cir_agent_t* agent, uint32_t event_id, void* subscriber,
                                                  osm_evtq_handler_t callback, void* cb_user, void* user_data,
                                                  cir_agent_completion_t completion) {
  if (!hold(agent)) return 0;
  osm_ova_t* a = osm_ova_create(agent->ova_pool, 1, "agent_subs_evts");
  int32_t r = 0;
  if (a) {
    osm_ova_put(a, event_id);
    osm_ova_put(a, subscriber);
    osm_ova_put(a, callback);
    osm_ova_put(a, cb_user);
    const bool ok = run_on_queue(agent, agent->async_ctrl != 0, subscribe_task, a, nullptr, &r, user_data, completion);
    if (agent->async_ctrl) r = ok ? 1 : 0;
    osm_ova_release(a);
  }
  unhold(agent);
  return static_cast<uint8_t>(r);
}

uint8_t cir_agent_subscribe_event(cir_agent_t* agent, uint32_t event_id, void* subscriber, osm_evtq_handler_t callback,
                                  void* cb_user) {
  return cir_agent_subscribe_event_with_completion(agent, event_id, subscriber, callback, cb_user, nullptr, nullptr);
}

uint8_t cir_agent_unsubscribe_event_with_completion(cir_agent_t* agent, uint32_t event_id, void* subscriber,
                                                    osm_evtq_handler_t callback, void* user_data,
                                                    cir_agent_completion_t completion) {
  if (!hold(agent)) return 0;
  osm_ova_t* a = osm_ova_create(agent->ova_pool, 1, "agent_unsubs_evts");
  int32_t r = 0;
  if (a) {
    osm_ova_put(a, event_id);
    osm_ova_put(a, subscriber);
    osm_ova_put(a, callback);
    const bool ok = run_on_queue(agent, agent->async_ctrl != 0, unsubscribe_task, a, nullptr, &r, user_data, completion);
    if (agent->async_ctrl) r = ok ? 1 : 0;
    osm_ova_release(a);
  }
  unhold(agent);
  return static_cast<uint8_t>(r);
}

uint8_t cir_agent_unsubscribe_event(cir_agent_t* agent, uint32_t event_id, void* subscriber,
                                    osm_evtq_handler_t callback) {
  return cir_agent_unsubscribe_event_with_completion(agent, event_id, subscriber, callback, nullptr, nullptr);
}

uint8_t cir_agent_start_with_completion(cir_agent_t* agent, void* user_data, cir_agent_completion_t completion) {
  if (!hold(agent)) return 0;
  OSM_TRACF_BEGIN_FMT(" name:%s", agent->name);
  int32_t r = 0;
  run_on_queue(agent, agent->async_ctrl != 0, start_task, nullptr, nullptr, &r, user_data, completion);
  if (agent->async_ctrl) r = 0;
  OSM_TRACF_END();
  unhold(agent);
  return static_cast<uint8_t>(r);
}

uint8_t cir_agent_start(cir_agent_t* agent) { return cir_agent_start_with_completion(agent, nullptr, nullptr); }

uint8_t cir_agent_stop_with_completion(cir_agent_t* agent, void* user_data, cir_agent_completion_t completion) {
  if (!hold(agent)) return 0;
  OSM_TRACF_BEGIN_FMT(" name:%s", agent->name);
  int32_t r = 0;
  run_on_queue(agent, agent->async_ctrl != 0, stop_task, nullptr, nullptr, &r, user_data, completion);
  if (agent->async_ctrl) r = 0;
  OSM_TRACF_END();
  unhold(agent);
  return static_cast<uint8_t>(r);
}

uint8_t cir_agent_stop(cir_agent_t* agent) { return cir_agent_stop_with_completion(agent, nullptr, nullptr); }

void cir_agent_set_delegate_evtqueue_z(cir_agent_t* agent, osm_evtq_t* evtq) {
  if (!agent) {
    OSM_LOG_ASSERT("invalid null");
    return;
  }
  osm_evtq_t* old = agent->delegate_evtq;
  if (evtq) osm_evtq_retain(evtq);
  agent->delegate_evtq = evtq;
  if (old) osm_evtq_release(old);
  OSM_LOG(OSM_LOG_INFO, kPrivTag, "set agent[%s] delegate eventqueue[%p->%p]", agent->name, static_cast<void*>(old),
          static_cast<void*>(evtq));
}

void cir_agent_set_delegate_evtqueue_with_completion(cir_agent_t* agent, osm_evtq_t* evtq, void* user_data,
                                                     cir_agent_completion_t completion) {
  if (!hold(agent)) return;
  if (evtq) osm_evtq_retain(evtq);
  if (!run_on_queue(agent, agent->async_ctrl != 0, set_delegate_task, nullptr, evtq, nullptr, user_data, completion) &&
      evtq)
    osm_evtq_release(evtq);
  unhold(agent);
}

void cir_agent_set_delegate_evtqueue(cir_agent_t* agent, osm_evtq_t* evtq) {
  cir_agent_set_delegate_evtqueue_with_completion(agent, evtq, nullptr, nullptr);
}

int32_t cir_agent_on_media(cir_agent_t* agent, cir_frame_t* frame) {
  if (!agent || agent->outside_refs.load(std::memory_order_relaxed) <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to proc a media, agent is already released, agent=%p", static_cast<void*>(agent));
    return CIR_PASS;
  }
  if (agent->state.load(std::memory_order_acquire) != CIR_AGENT_STATE_STARTED) return CIR_ERROR_INVALID_STATUS;
  if (agent->async_media) {
    OSM_LOG_ASSERT("Not support yet");
    return CIR_ERROR;
  }
  if (agent->op_on_media) agent->op_on_media(agent, frame);
  return CIR_OK_NO_OUTPUT;
}

int32_t cir_agent_on_scp(cir_agent_t* agent, const uint8_t* msg, size_t len) {
  if (!agent || !msg || len == 0) return CIR_ERROR;
  cir_stat_t* s = cir_stat_create_with_data(nullptr, "scp", msg, static_cast<uint32_t>(len));
  if (!s) return CIR_ERROR;
  s->rx_time = osm_time_get_mono_ns();
  const int32_t r = impl_on_scp(agent, s);
  cir_stat_release(s);
  return r;
}

int32_t cir_agent_get_stat(cir_agent_t* agent, uint32_t size) {
  if (!agent || size == 0) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  cir_stat_t* s = cir_stat_create(nullptr, "stat", size);
  if (!s) return CIR_ERROR;
  if (agent->op_get_stat && agent->op_get_stat(agent, s) == 0)
    cir_agent_fire_event_with_data_param(agent, CIR_EVENT_AGENT_REPORT_STAT, s);
  cir_stat_release(s);
  return CIR_OK;
}

int32_t cir_agent_fire_event_with_data_param(cir_agent_t* agent, uint32_t event_id, void* data) {
  return fire(agent, event_id, 0, data, 0);
}

int32_t cir_agent_fire_event_with_uint32_param(cir_agent_t* agent, uint32_t event_id, uint32_t value) {
  return fire(agent, event_id, 1, nullptr, value);
}

int32_t cir_agent_fire_event_with_void_param(cir_agent_t* agent, uint32_t event_id, void* value) {
  return fire(agent, event_id, 2, value, 0);
}

const char* cir_agent_get_name(cir_agent_t* agent) {
  if (!agent) {
    OSM_LOG_ASSERT("Agent is null");
    return nullptr;
  }
  return agent->name;
}

osm_obj_t* cir_agent_get_obj(cir_agent_t* agent) {
  if (!agent) {
    OSM_LOG_ASSERT("Agent is null");
    return nullptr;
  }
  return &agent->iface.obj;
}

osm_mempool_t* cir_agent_get_ova_pool_z(cir_agent_t* agent) {
  if (!agent) {
    OSM_LOG_ASSERT("Agent is null");
    return nullptr;
  }
  return agent->ova_pool;
}

osm_taskqueue_t* cir_agent_get_taskq(cir_agent_t* agent) { return agent ? agent->taskq : nullptr; }

bool cir_agent_retain(cir_agent_t* agent) {
  if (!agent || !osm_obj_retain(agent, "dflt-user", "--", __LINE__)) return false;
  agent->outside_refs.fetch_add(1);
  return true;
}

void cir_agent_release(cir_agent_t* agent) {
  if (!agent) return;
  // The last outside reference stops a running agent, so that its timers give
  // back the references they hold and nothing runs for it afterwards.
  if (agent->outside_refs.fetch_sub(1) == 1 && agent->state.load() == CIR_AGENT_STATE_STARTED) cir_agent_stop(agent);
  osm_obj_release(agent, "dflt-user", "--", __LINE__);
}
