#include "media/streams/cir_source.h"

#include "media/core/cir_mediaprobe.h"
#include "media/streams/cir_source_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

namespace {

const char kTag[] = "SRC";

}  // namespace

bool cir_source_attach_mediaprobe(cir_source_t* source, cir_mediaprobe_t* probe) {
  if (!source || !probe || !(cir_mediaprobe_get_place(probe) & CIR_MPROBE_PLACE_OUTPUT)) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  if (source->probe) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach mediaprobe");
    return false;
  }
  if (!cir_mediaprobe_retain(probe)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach mediaprobe[%s] [already released mediaprobe]",
            cir_mediaprobe_get_tag(probe));
    return false;
  }
  source->probe = probe;
  OSM_LOG(OSM_LOG_INFO, kTag, "Attached mediaprobe[%s:%p] to source[%s:%p]", cir_mediaprobe_get_tag(probe),
          static_cast<void*>(probe), source->obj.label, static_cast<void*>(source));
  return true;
}

bool cir_source_attach_target(cir_source_t* source, cir_iface_t* target) {
  if (!source || !target) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  if (source->target) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to attach target, already exist");
    return false;
  }
  if (!osm_obj_retain(target, "dflt-user", "--", __LINE__)) return false;
  source->target = target;
  return true;
}

cir_source_t* cir_source_create(osm_zone_t* zone, const char* name, uint32_t media_type, void* owner,
                                cir_source_pull_fn pull, cir_frame_zone_t* frame_zone) {
  auto* source = static_cast<cir_source_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_source_t)));
  if (!source) {
    OSM_LOG_ASSERT("Failed to alloc mem for source");
    return nullptr;
  }
  if (frame_zone && !osm_obj_retain(frame_zone, "dflt-user", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid frame zone");
    osm_mem_release(source);
    return nullptr;
  }
  char label[32];
  osm_snprintf(label, sizeof(label), "SRC.%s", name ? name : "");
  osm_obj_init(source, label, cir_source_obj_release, source);
  source->owner = owner;
  source->pull = pull;
  source->media_type = media_type;
  source->frame_zone = frame_zone;
  source->origin.kind = CIR_ORIGIN_NONE;
  source->origin.obj = owner;
  OSM_LOG(OSM_LOG_DBG, kTag, "created new source interface name[%s]]", source->obj.label);
  return source;
}

void cir_source_detach_mediaprobe(cir_source_t* source) {
  if (!source || !source->probe) return;
  cir_mediaprobe_t* probe = source->probe;
  source->probe = nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "Detached mediaprobe[%s]", cir_mediaprobe_get_tag(probe));
  cir_mediaprobe_release(probe);
}

void cir_source_detach_target(cir_source_t* source) {
  if (!source || !source->target) return;
  cir_iface_t* target = source->target;
  source->target = nullptr;
  osm_obj_release(target, "dflt-user", "--", __LINE__);
}

cir_frame_zone_t* cir_source_get_frame_zone(cir_source_t* source) { return source ? source->frame_zone : nullptr; }

uint32_t cir_source_get_media_type(const cir_source_t* source) { return source ? source->media_type : 0; }

cir_mediaprobe_t* cir_source_get_mediaprobe(cir_source_t* source) { return source ? source->probe : nullptr; }

const char* cir_source_get_name(const cir_source_t* source) { return source ? source->obj.label : "nil"; }

const cir_origin_t* cir_source_get_origin(const cir_source_t* source) { return source ? &source->origin : nullptr; }

void* cir_source_get_owner(const cir_source_t* source) { return source ? source->owner : nullptr; }

uint32_t cir_source_get_ssrc(const cir_source_t* source) { return source ? source->ssrc : 0; }

cir_iface_t* cir_source_get_target(cir_source_t* source) { return source ? source->target : nullptr; }

void cir_source_obj_release(void* p) {
  auto* source = static_cast<cir_source_t*>(p);
  if (source->release) source->release(source);
  cir_source_detach_target(source);
  cir_source_detach_mediaprobe(source);
  cir_frame_zone_t* zone = source->frame_zone;
  source->frame_zone = nullptr;
  if (zone) osm_obj_release(zone, "dflt-user", "--", __LINE__);
  osm_mem_release(source);
}

void cir_source_release(cir_source_t* source) {
  if (source) osm_obj_release(source, "dflt-user", "--", __LINE__);
}

int32_t cir_source_send_frame(cir_source_t* source, cir_frame_t* frame) {
  if (!source) {
    OSM_LOG_ASSERT("Invalid parameter(source is null)");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (source->probe && cir_mediaprobe_has_targets(source->probe)) cir_mediaprobe_notify_targets(source->probe, frame);
  if (!source->target) return CIR_ERROR_INVALID_STATUS;
  return cir_iface_on_media(source->target, &source->origin, frame);
}

void cir_source_set_origin(cir_source_t* source, int32_t kind, void* obj) {
  if (!source) return;
  source->origin.kind = kind;
  source->origin.obj = obj;
}

void cir_source_set_release_cb(cir_source_t* source, cir_source_release_fn release) {
  if (source) source->release = release;
}

void cir_source_set_ssrc(cir_source_t* source, uint32_t ssrc) {
  if (source) source->ssrc = ssrc;
}
