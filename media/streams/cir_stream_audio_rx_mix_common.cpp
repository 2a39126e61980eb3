/*
 * Gives the receive mixer's region and tracks their shared start and end. A create checks its
 * arguments with cir_arm_res_check, then fills a cir_arm_res_t with cir_arm_res_take. Modules made
 * from it use its factory, queue and event queue, so they depend on the record staying filled.
 * cir_arm_res_release ends it, after a full take or a partial one.
 */
#include "media/streams/cir_stream_audio_rx_mix_common.h"

cir_module_t* cir_arm_make_module(const cir_arm_res_t* res, int32_t kind, const char* name, void* arg) {
  cir_module_t* m =
      kind == CIR_MOD_KIND_FLOW
          ? cir_mod_factory_create_flow(res->factory, name, nullptr, true, res->taskq, res->evtq, arg, nullptr)
          : cir_mod_factory_create_node(res->factory, name, nullptr, true, res->taskq, res->evtq, arg, nullptr);
  // A module left in another status is released here, so the caller gets either an initialised
  // module or null.
  if (m && m->status != CIR_MOD_STATUS_INITED) {
    cir_module_release(m);
    m = nullptr;
  }
  return m;
}

bool cir_arm_res_check(const osm_taskqueue_t* taskq, const cir_mod_factory_t* factory) {
  if (!taskq) {
    OSM_LOG_ASSERT("Invalid taskqueue parameter");
    return false;
  }
  if (!factory) {
    OSM_LOG_ASSERT("Invalid resource parameter");
    return false;
  }
  return true;
}

void cir_arm_res_release(cir_arm_res_t* res) {
  if (res->factory) cir_mod_factory_release(res->factory);
  if (res->taskq) osm_taskqueue_release(res->taskq);
  if (res->evtq) osm_evtq_release(res->evtq);
  *res = cir_arm_res_t{};
}

bool cir_arm_res_take(cir_arm_res_t* res, osm_taskqueue_t* taskq, cir_mod_factory_t* factory, const char* evtq_name,
                      const char* tag) {
  if (!osm_taskqueue_retain(taskq)) {
    OSM_LOG(OSM_LOG_MAJ, tag, "TaskQueue(%p) is already released", static_cast<void*>(taskq));
    return false;
  }
  // Stored right after its retain: if the factory step then fails, release finds the queue set and
  // the other two null.
  res->taskq = taskq;
  if (!osm_obj_retain(factory, "dflt-user", __FILE__, __LINE__)) {
    OSM_LOG_ASSERT("Invalid resource parameter");
    return false;
  }
  res->factory = factory;
  res->evtq = osm_evtq_create_with_taskq(nullptr, evtq_name, taskq);
  if (!res->evtq) {
    OSM_LOG(OSM_LOG_MAJ, tag, "Failed to create evtq");
    return false;
  }
  return true;
}
