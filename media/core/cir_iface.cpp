#include "media/core/cir_iface.h"

#include "media/core/cir_mediaprobe.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

namespace {

const char kTag[] = "IFACE";

void iface_fill(cir_iface_t* iface, const char* type, const char* name, osm_obj_destroy_fn destroy, void* user,
                cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl) {
  char label[64];
  if (type)
    osm_snprintf(label, sizeof(label), "%s.%s", type, name ? name : "");
  else
    osm_strlcpy(label, sizeof(label), name ? name : "");
  osm_obj_init(iface, label, destroy, iface);
  iface->on_media = on_media;
  iface->on_ctrl = on_ctrl;
  iface->user = user;
  iface->accept_signal = 0;
  iface->probe = nullptr;
  iface->release = nullptr;
}

}  // namespace

bool cir_iface_attach_mediaprobe(cir_iface_t* iface, cir_mediaprobe_t* probe) {
  if (!iface || !probe) {
    OSM_LOG_ASSERT("Invalid parameter (source is null)");
    return false;
  }
  if (iface->probe) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach mediaprobe(%s), because there is already attached source(%s)",
            cir_mediaprobe_get_tag(probe), cir_mediaprobe_get_tag(iface->probe));
    return false;
  }
  if (!cir_mediaprobe_retain(probe)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach mediaprobe[%s] [already released mediaprobe]",
            cir_mediaprobe_get_tag(probe));
    return false;
  }
  iface->probe = probe;
  return true;
}

void cir_iface_clear(cir_iface_t* iface) {
  if (!iface) return;
  cir_mediaprobe_t* probe = iface->probe;
  iface->probe = nullptr;
  cir_mediaprobe_release(probe);
  iface->on_media = nullptr;
  iface->on_ctrl = nullptr;
  iface->user = nullptr;
  iface->release = nullptr;
}

const char* cir_iface_get_name(const cir_iface_t* iface) { return iface ? iface->obj.label : "nil"; }

void cir_iface_init(cir_iface_t* iface, const char* type, const char* name, cir_iface_release_fn release, void* user,
                    cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl) {
  if (!iface) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  iface_fill(iface, type, name, cir_iface_obj_release, user, on_media, on_ctrl);
  iface->release = release;
}

void cir_iface_init_with_handler(cir_iface_t* iface, const char* type, const char* name, osm_obj_destroy_fn destroy,
                                 void* user, cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl) {
  if (!iface) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  iface_fill(iface, type, name, destroy, user, on_media, on_ctrl);
}

cir_frame_t* cir_iface_keep_frame(cir_frame_zone_t* zone, cir_frame_t* frame) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  if (!cir_frame_has_pool_buffer(frame)) return _cir_frame_dup(zone, frame, "--", __LINE__);
  return _cir_frame_retain(frame, nullptr, "dflt-user", "--", __LINE__) ? frame : nullptr;
}

void cir_iface_obj_release(void* p) {
  auto* iface = static_cast<cir_iface_t*>(p);
  if (iface->release) iface->release(iface);
  cir_mediaprobe_t* probe = iface->probe;
  iface->probe = nullptr;
  cir_mediaprobe_release(probe);
  iface->user = nullptr;
  iface->on_media = nullptr;
  iface->on_ctrl = nullptr;
  iface->release = nullptr;
  osm_mem_release(iface);
}

int32_t cir_iface_on_media(cir_iface_t* iface, const cir_origin_t* sender, cir_frame_t* frame) {
  if (!iface) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (iface->probe && cir_mediaprobe_has_targets(iface->probe)) cir_mediaprobe_notify_targets(iface->probe, frame);
  if (!iface->on_media) return CIR_ERROR_NOT_SUPPORTED;
  return iface->on_media(iface->user, sender, frame);
}
