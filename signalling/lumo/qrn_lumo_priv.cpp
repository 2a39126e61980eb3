#include "signalling/lumo/qrn_lumo_priv.h"

#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"

namespace {

const char kTag[] = "QLMO_PRIV";

void _qrn_lumo_timer_on_cancel(void* ctx) {
  OSM_LOG(OSM_LOG_INFO, kTag, "_qrn_lumo_timer_on_cancel, obj=%p", ctx);
  osm_obj_release_default(ctx);
}

void _qrn_lumo_timer_on_finalize(void* ctx) { OSM_LOG(OSM_LOG_INFO, kTag, "_qrn_lumo_timer_on_finalize, obj=%p", ctx); }

}  // namespace

osm_wqtimer_t* _qrn_lumo_timer_schedule(osm_workqueue_t* wq, uint64_t period_ns, osm_workqueue_fn handler,
                                        void* ctx_obj) {
  if (wq == nullptr) wq = osm_workqueue_get_current();
  if (!osm_obj_retain_default(ctx_obj)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "ctx_obj retain failed");
    return nullptr;
  }
  osm_wqtimer_t* timer = osm_wqtimer_run(wq, handler, period_ns, period_ns, _qrn_lumo_timer_on_cancel,
                                         _qrn_lumo_timer_on_finalize, 0, ctx_obj);
  if (timer == nullptr) {
    osm_obj_release_default(ctx_obj);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "_qrn_lumo_timer_schedule, obj=%p", ctx_obj);
  return timer;
}

void _qrn_lumo_timer_release(osm_wqtimer_t* timer) {
  if (timer == nullptr) return;
  osm_wqtimer_cancel(timer);
  osm_wqtimer_release(timer);
}
