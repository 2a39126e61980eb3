/*
 * Builds a reference-counted interface around the caller's callbacks and leaves its lifetime to
 * the object release.
 */
#include "media/streams/cir_target.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

const char kTag[] = "TGT";

}  // namespace

cir_target_t* cir_target_create(const char* name, void* user, cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl) {
  auto* target = static_cast<cir_target_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_target_t)));
  if (!target) {
    OSM_LOG_ASSERT("Failed to alloc mem for target");
    return nullptr;
  }
  // No release step is given, since a target holds nothing besides the interface itself.
  cir_iface_init(target, "TGT", name, nullptr, user, on_media, on_ctrl);
  OSM_LOG(OSM_LOG_INFO, kTag, "created new target interface name[%s]", cir_iface_get_name(target));
  return target;
}

void cir_target_release(cir_target_t* target) {
  if (target) osm_obj_release(target, "dflt-user", "--", __LINE__);
}
