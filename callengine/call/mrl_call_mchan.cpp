#include "callengine/call/mrl_call_mchan.h"

struct mrl_call_mchan {
  osm_obj_t obj;  // label = the given name
  osm_workqueue_t* wq;  // retained
};

namespace {

void mchan_destroy(void* arg) {
  auto* m = static_cast<mrl_call_mchan_t*>(arg);
  osm_workqueue_release(m->wq);
  osm_mem_release(m);
}

}  // namespace

mrl_call_mchan_t* mrl_call_mchan_create(osm_zone_t* zone, const char* name, osm_workqueue_t* wq) {
  if (!wq || !osm_workqueue_retain(wq)) return nullptr;
  auto* m = static_cast<mrl_call_mchan_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_call_mchan_t)));
  if (!m) {
    osm_workqueue_release(wq);
    return nullptr;
  }
  osm_obj_init(m, name ? name : "mrl-mchan", mchan_destroy, m);
  m->wq = wq;
  return m;
}

void mrl_call_mchan_release(mrl_call_mchan_t* mchan) { osm_obj_release(mchan, "mchan", __FILE__, __LINE__); }
