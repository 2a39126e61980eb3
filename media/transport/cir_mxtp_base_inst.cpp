#include "media/transport/cir_mxtp_base_inst.h"

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "runtime/osm_log.h"

struct cir_mxtp_base_inst {
  osm_obj_t obj;  // label = the name
  osm_taskqueue_t* taskq;
  osm_mempool_t* ova_pool;
  osm_evtq_t* evtq;  // delegate event queue, null until set
  cir_frame_zone_t* fzone;
  osm_zone_t* zone;
};

namespace {

const char kTag[] = "MXTP";

void _mxtp_base_inst_obj_release(void* p) {
  OSM_TRACF_BEGIN();
  auto* b = static_cast<cir_mxtp_base_inst_t*>(p);
  if (b->taskq) osm_taskqueue_release(b->taskq);
  if (b->ova_pool) osm_mempool_release(b->ova_pool);
  if (b->evtq) osm_obj_release(b->evtq, kTag, "--", __LINE__);
  if (b->fzone) osm_obj_release(b->fzone, kTag, "--", __LINE__);
  if (b->zone) osm_obj_release(b->zone, kTag, "--", __LINE__);
  osm_mem_release(b);
  OSM_TRACF_END();
}

bool can_fire(cir_mxtp_base_inst_t* inst, void* src_obj, uint32_t event_id) {
  if (inst && inst->evtq) return true;
  const char* label = src_obj ? static_cast<osm_obj_t*>(src_obj)->label : "null";
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Can't fire event %s because the delegate evtq is null", label,
          cir_event_id_name(event_id));
  return false;
}

}  // namespace

cir_mxtp_base_inst_t* cir_mxtp_base_inst_create(const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                                cir_frame_zone_t* fzone) {
  const char* n = name ? name : "";
  auto* b = static_cast<cir_mxtp_base_inst_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_mxtp_base_inst_t)));
  if (!b) return nullptr;
  osm_obj_init(b, n, _mxtp_base_inst_obj_release, b);
  // Each failing step logs its message and releases what the instance holds so far.
#define BASE_FAIL(msg)                          \
  do {                                          \
    OSM_LOG(OSM_LOG_MAJ, kTag, msg, n);         \
    osm_obj_release_default(b);                 \
    return nullptr;                             \
  } while (0)
  if (zone) {
    if (!osm_obj_retain(zone, kTag, "--", __LINE__)) BASE_FAIL("[%s] Failed to retain mem zone");
    b->zone = zone;
  }
  if (!(b->ova_pool = osm_ova_pool_create(zone, n))) BASE_FAIL("[%s] Failed to create ova_pool");
  if (fzone) {
    if (!osm_obj_retain(fzone, kTag, "--", __LINE__)) BASE_FAIL("[%s] Failed to retain frame zone");
    b->fzone = fzone;
  } else if (!(b->fzone = cir_frame_zone_create(zone, n, 5, 0, 3))) {
    BASE_FAIL("[%s] Failed to create frame_zone");
  }
  if (taskq) {
    if (!osm_taskqueue_retain(taskq)) BASE_FAIL("[%s] Failed to retain taskqueue");
    b->taskq = taskq;
  } else if (!(b->taskq = cir_taskqueue_create(zone, n, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT))) {
    BASE_FAIL("[%s] Failed to create taskqueue");
  }
#undef BASE_FAIL
  return b;
}

void cir_mxtp_base_inst_release(cir_mxtp_base_inst_t* inst) {
  if (inst) osm_obj_release_default(inst);
}

bool cir_mxtp_base_inst_retain(cir_mxtp_base_inst_t* inst) { return inst && osm_obj_retain_default(inst); }

void cir_mxtp_base_inst_set_delegate_evtqueue(cir_mxtp_base_inst_t* inst, osm_evtq_t* evtq) {
  if (!inst) {
    OSM_LOG_ASSERT("base_inst is invalid");
    return;
  }
  osm_evtq_t* old = inst->evtq;
  if (evtq && !osm_obj_retain(evtq, kTag, "--", __LINE__)) evtq = nullptr;
  inst->evtq = evtq;
  if (old) osm_obj_release(old, kTag, "--", __LINE__);
  OSM_LOG(OSM_LOG_INFO, kTag, "Set delegate eventqueue[%p->%p]", static_cast<void*>(old), static_cast<void*>(evtq));
}

osm_taskqueue_t* cir_mxtp_base_inst_get_taskqueue(cir_mxtp_base_inst_t* inst) { return inst ? inst->taskq : nullptr; }
osm_mempool_t* cir_mxtp_base_inst_get_ova_pool(cir_mxtp_base_inst_t* inst) { return inst ? inst->ova_pool : nullptr; }
osm_evtq_t* cir_mxtp_base_inst_get_delegate_evtqueue(cir_mxtp_base_inst_t* inst) {
  return inst ? inst->evtq : nullptr;
}
cir_frame_zone_t* cir_mxtp_base_inst_get_frame_zone(cir_mxtp_base_inst_t* inst) { return inst ? inst->fzone : nullptr; }
osm_zone_t* cir_mxtp_base_inst_get_zone(cir_mxtp_base_inst_t* inst) { return inst ? inst->zone : nullptr; }

void _cir_mxtp_base_inst_fire_event_with_data_param(cir_mxtp_base_inst_t* inst, void* src_obj, uint32_t event_id,
                                                    void* data) {
  if (!can_fire(inst, src_obj, event_id)) return;
  cir_event_src_t src{CIR_EVENT_SRC_MXTP, src_obj};
  cir_event_dispatch_async_with_data_param(inst->evtq, event_id, src_obj, &src, data);
}

void _cir_mxtp_base_inst_fire_event_with_ova_param(cir_mxtp_base_inst_t* inst, void* src_obj, uint32_t event_id,
                                                   osm_ova_t* ova) {
  if (!can_fire(inst, src_obj, event_id)) return;
  cir_event_src_t src{CIR_EVENT_SRC_MXTP, src_obj};
  cir_event_dispatch_async_with_ova_param(inst->evtq, event_id, src_obj, &src, ova);
}

void _cir_mxtp_base_inst_fire_event_with_void_param(cir_mxtp_base_inst_t* inst, void* src_obj, uint32_t event_id,
                                                    void* param) {
  if (!can_fire(inst, src_obj, event_id)) return;
  cir_event_src_t src{CIR_EVENT_SRC_MXTP, src_obj};
  cir_event_dispatch_async_with_void_param(inst->evtq, event_id, src_obj, &src, param);
}
