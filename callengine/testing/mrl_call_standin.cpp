// Stand-ins of the call object's entry points for test programs (see
// mrl_call_standin.h). Never linked into a product library.
#include "callengine/testing/mrl_call_standin.h"

#include <atomic>
#include <cstring>

#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_str.h"

struct mrl_call {
  osm_obj_t obj;  // label "#mrc"; parent = the zone
  osm_workqueue_t* cb_q;
  cir_inst_t* inst;
  std::atomic<int32_t> changes;
  std::atomic<int32_t> last_reason;
  std::atomic<int32_t> refuse_subcode;
  char refuse_text[96];
};

namespace {

std::atomic<int32_t> g_fail_creates{0};
std::atomic<int32_t> g_alive{0};

mrl_call_t* refuse(osm_error_t* err, int32_t subcode, const char* reason) {
  if (err) osm_error_set(err, 500, subcode, "%s", reason);
  if (osm_log_level.load(std::memory_order_relaxed) >= 1)
    osm_log_print(1, "TRACF", "--", "_mrl_call_create", __LINE__, "%*s- Fail and return %s:%s",
                  osm_workqueue_tracer_get_depth() + 1, "", "_mrl_call_create", reason);
  return nullptr;
}

}  // namespace

mrl_call_t* _mrl_call_create(osm_zone_t* zone, osm_workqueue_t* cb_q, cir_inst_t* inst, osm_error_t* err) {
  if (!cb_q) return refuse(err, 1, "cb_q need");
  if (!zone) return refuse(err, 1, "zone need");
  if (!inst) return refuse(err, 1, "cirra instance need");
  int32_t pending = g_fail_creates.load();
  while (pending > 0 && !g_fail_creates.compare_exchange_weak(pending, pending - 1)) {
  }
  if (pending > 0) return refuse(err, 1, "call creation refused");
  auto* call = static_cast<mrl_call_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_call_t)));
  if (!call) return refuse(err, 2, "call alloc failed");
  if (!osm_obj_init_with_zone(call, zone, "#mrc", mrl_call_obj_release, call)) {
    osm_mem_release(call);
    return refuse(err, 2, "cannot create mrl-call, zone retain failed");
  }
  osm_workqueue_retain(cb_q);
  call->cb_q = cb_q;
  call->inst = inst;
  call->last_reason.store(-1);
  g_alive.fetch_add(1);
  return call;
}

void mrl_call_obj_release(void* arg) {
  auto* call = static_cast<mrl_call_t*>(arg);
  _mrl_man_remove_call_node(call);
  osm_workqueue_release(call->cb_q);
  g_alive.fetch_sub(1);
  osm_mem_release(call);
}

bool _mrl_call_set_network_changed(mrl_call_t* call, int32_t reason, osm_error_t* err) {
  if (!call) {
    if (err) osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  call->changes.fetch_add(1);
  call->last_reason.store(reason);
  const int32_t subcode = call->refuse_subcode.load();
  if (subcode != 0) {
    if (err) osm_error_set(err, 500, subcode, "%s", call->refuse_text);
    return false;
  }
  return true;
}

void mrl_call_standin_fail_creates(int32_t count) { g_fail_creates.store(count); }

void mrl_call_standin_refuse_network_change(mrl_call_t* call, int32_t subcode, const char* text) {
  osm_strlcpy(call->refuse_text, sizeof(call->refuse_text), text ? text : "");
  call->refuse_subcode.store(subcode);
}

int32_t mrl_call_standin_network_changes(mrl_call_t* call) { return call->changes.load(); }
int32_t mrl_call_standin_last_reason(mrl_call_t* call) { return call->last_reason.load(); }
osm_workqueue_t* mrl_call_standin_cb_q(mrl_call_t* call) { return call->cb_q; }
cir_inst_t* mrl_call_standin_inst(mrl_call_t* call) { return call->inst; }
int32_t mrl_call_standin_alive(void) { return g_alive.load(); }
