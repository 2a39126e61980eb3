// What the receive mixer's region and tracks share: the reference a public
// function holds for its run, taking the stream's queue and module factory
// with an event queue of their own, and making one module of their lines.
// Runs on the stream's task queue. The log lines name the caller's tag.
#pragma once

#include <cstdint>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_module.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_taskqueue.h"

// A reference on `obj` for the caller's run; empty, with "Already released
// <what>[%p]" (level 3) under `tag`, when the object is being released.
template <typename T>
osm_obj_ref<T> cir_arm_hold(T* obj, const char* tag, const char* what) {
  if (!obj) {
    OSM_LOG_ASSERT("Invalid Null");
    return {};
  }
  auto ref = osm_obj_ref<T>::take(obj, "dflt-user", __FILE__, __LINE__);
  if (!ref) OSM_LOG(OSM_LOG_MIN, tag, "Already released %s[%p]", what, static_cast<void*>(obj));
  return ref;
}

// The shared resources of a region or a track.
typedef struct cir_arm_res {
  osm_taskqueue_t* taskq;      // retained
  cir_mod_factory_t* factory;  // retained; its frame zone and pack pool serve the lines
  osm_evtq_t* evtq;            // made on the queue
} cir_arm_res_t;

// The arguments of a create: false with the assertion "Invalid taskqueue
// parameter" or "Invalid resource parameter" when one is missing.
bool cir_arm_res_check(const osm_taskqueue_t* taskq, const cir_mod_factory_t* factory);

// Retains the queue ("TaskQueue(%p) is already released") and the factory
// and makes the event queue ("Failed to create evtq"); false on the first
// failure, what was taken staying in `res` for cir_arm_res_release.
bool cir_arm_res_take(cir_arm_res_t* res, osm_taskqueue_t* taskq, cir_mod_factory_t* factory, const char* evtq_name,
                      const char* tag);
void cir_arm_res_release(cir_arm_res_t* res);

// A node or flow (kind) of the factory on the queue and event queue, or null
// when it cannot be made or its init failed.
cir_module_t* cir_arm_make_module(const cir_arm_res_t* res, int32_t kind, const char* name, void* arg);
