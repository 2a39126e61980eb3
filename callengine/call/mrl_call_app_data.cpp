#include "callengine/call/mrl_call_app_data.h"

#include <cstring>

#include "callengine/call/mrl_call_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"

namespace {

const char kTag[] = "mCALL";
const char kOwner[] = "mrl-call-ad";

char* dup_text(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  auto* out = static_cast<char*>(osm_mem_malloc(nullptr, 8, n));
  if (out) memcpy(out, text, n);
  return out;
}

// The application-data result task: reads the "ad-result" pack in order.
void mrc_task_fire_app_data_result(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  osm_ostr_t* texts[3];
  for (auto& t : texts) t = osm_ova_next_as<osm_ostr_t*>(ova);
  auto* data = osm_ova_next_as<uint8_t*>(ova);
  const auto len = osm_ova_next_as<uint64_t>(ova);
  const auto result = osm_ova_next_as<int32_t>(ova);
  auto cb = osm_ova_next_as<mrl_call_app_data_result_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call[%s] result=%s", "mrc_task_fire_app_data_result", mrl_call_get_name(call),
          mrl_result_str(result));
  // The response record exists only for a response that carried a body type.
  mrl_call_app_data_result_t details{};
  const bool has_details = texts[2] != nullptr;
  if (has_details) {
    details.userid = texts[0] ? osm_ostr_get_str(texts[0]) : nullptr;
    details.svc_id = texts[1] ? osm_ostr_get_str(texts[1]) : nullptr;
    details.data_type = osm_ostr_get_str(texts[2]);
    details.data = data;
    details.len = len;
  }
  if (cb) cb(call, has_details ? &details : nullptr, result, user_data);
  osm_mem_release(data);
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// The calls whose work queues wait for a handler on this thread, innermost
// first (a chain of stack records, one per running handler).
struct WaitMark {
  const mrl_call_t* call;
  const WaitMark* outer;
};
thread_local const WaitMark* t_waiting = nullptr;

struct RxCtx {
  mrl_call_t* call;
  mrc_app_data_cb_t* reg;
  void* req;
  void* rsp;
  const char* name;
};

void mrc_priv_release_app_data_event_task(void* arg) {
  auto* c = static_cast<RxCtx*>(arg);
  const char* name = c->name ? c->name : "/";
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-APP-DATA-RX_REQ-%s Event (Call:%s) ----", name, mrl_call_get_name(c->call));
  const WaitMark mark{c->call, t_waiting};
  t_waiting = &mark;
  c->reg->cb(c->call, c->req, c->rsp, c->reg->user_data);
  t_waiting = mark.outer;
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-APP-DATA-RX-REQ-%s ---------------------------", name);
}

}  // namespace

bool _mrl_call_add_app_data_req(mrl_call_t* call, int64_t req_id, mrl_call_app_data_result_fn cb, void* user_data) {
  if (!call) return false;
  OSM_ASSERT_ON_QUEUE(call->wq);
  auto* e = static_cast<mrc_app_data_req_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrc_app_data_req_t)));
  if (!e) return false;
  osm_list_init(&e->link, e);
  e->req_id = req_id;
  e->cb = cb;
  e->user_data = user_data;
  osm_list_insert_before(&call->app_data_reqs, &e->link);
  return true;
}

bool _mrl_call_add_app_data_cb(mrl_call_t* call, const char* name, mrl_call_app_data_rx_fn cb, void* user_data) {
  if (!call || !cb) return false;
  auto* e = static_cast<mrc_app_data_cb_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrc_app_data_cb_t)));
  if (!e) return false;
  e->name = dup_text(name);
  if (name && !e->name) {
    osm_mem_release(e);
    return false;
  }
  osm_list_init(&e->link, e);
  e->cb = cb;
  e->user_data = user_data;
  osm_list_insert_before(&call->app_data_cbs, &e->link);
  return true;
}

mrc_app_data_cb_t* mrc_priv_get_app_data_cb(mrl_call_t* call, const char* name) {
  if (!call) return nullptr;
  for (osm_list_t* n = call->app_data_cbs.next; n != &call->app_data_cbs; n = n->next) {
    auto* e = static_cast<mrc_app_data_cb_t*>(n->owner);
    if ((!e->name && !name) || (e->name && name && strcmp(e->name, name) == 0)) return e;
  }
  return nullptr;
}

mrc_app_data_req_t* mrc_priv_get_app_data_req(mrl_call_t* call, int64_t req_id) {
  if (!call) return nullptr;
  for (osm_list_t* n = call->app_data_reqs.next; n != &call->app_data_reqs; n = n->next) {
    auto* e = static_cast<mrc_app_data_req_t*>(n->owner);
    if (e->req_id == req_id) return e;
  }
  return nullptr;
}

void mrc_priv_fire_app_data_result(mrl_call_t* call, const mrl_call_app_data_result_t* details, int32_t result,
                                   mrl_call_app_data_result_fn cb, void* user_data) {
  if (!cb || !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) return;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "ad-result");
  if (!ova) {
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  osm_ova_put(ova, call);
  const char* texts[3] = {details ? details->userid : nullptr, details ? details->svc_id : nullptr,
                          details ? details->data_type : nullptr};
  for (const char* t : texts) {
    osm_ostr_t* s = t ? osm_ostr_create_with_str(nullptr, t) : nullptr;
    if (s) {
      osm_ova_put_obj(ova, s);
      osm_ostr_release(s);
    } else {
      osm_ova_put<osm_ostr_t*>(ova, nullptr);
    }
  }
  uint8_t* copy = nullptr;
  uint64_t len = 0;
  if (details && details->data && details->len) {
    copy = static_cast<uint8_t*>(osm_mem_malloc(call->zone, 8, details->len));
    if (copy) {
      memcpy(copy, details->data, details->len);
      len = details->len;
    }
  }
  osm_ova_put(ova, copy);
  osm_ova_put(ova, len);
  osm_ova_put<int32_t>(ova, result);
  osm_ova_put(ova, cb);
  osm_ova_put(ova, user_data);
  // The call's callback queue is the engine's one, handed in at creation.
  osm_workqueue_async(call->cb_q, mrc_task_fire_app_data_result, ova);
}

void mrc_priv_clear_app_data_reqs(mrl_call_t* call) {
  if (!call) return;
  while (!osm_list_is_empty(&call->app_data_reqs)) {
    auto* e = static_cast<mrc_app_data_req_t*>(call->app_data_reqs.next->owner);
    osm_list_unlink(&e->link);
    if (e->cb) mrc_priv_fire_app_data_result(call, nullptr, MRL_RESULT_NOK, e->cb, e->user_data);
    osm_mem_release(e);
  }
}

bool mrl_call_event_release_rx_app_req_event(mrl_call_t* call, const char* name, void* req, void* rsp) {
  mrc_app_data_cb_t* reg = mrc_priv_get_app_data_cb(call, name);
  if (!reg) return false;
  RxCtx ctx{call, reg, req, rsp, name};
  osm_workqueue_sync(call->cb_q, mrc_priv_release_app_data_event_task, &ctx);
  return true;
}

bool mrc_priv_waits_on_caller(mrl_call_t* call) {
  for (const WaitMark* m = t_waiting; m; m = m->outer)
    if (m->call == call) return true;
  return false;
}
