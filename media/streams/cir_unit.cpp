/*
 * Ties an input interface to one output source and passes frames, pulls and target calls on to
 * that source. Attaching takes a reference that detaching gives back, so a non-null source pointer
 * means the unit holds one. A plain unit is emptied by unit_release, which its init installs as
 * the interface's release step; a super unit has no such step, and its owner's destroy must call
 * the uninit instead.
 */
#include "media/streams/cir_unit.h"

#include "runtime/osm_log.h"

namespace {

const char kTag[] = "UNIT";

// The interface's release callback: the owner's release step, then the source.
void unit_release(cir_iface_t* iface) {
  // The cast relies on the interface being the first member of the unit. The owner's step runs
  // before the detach, so it can still use the source.
  auto* unit = reinterpret_cast<cir_unit_t*>(iface);
  if (unit->release) unit->release(unit);
  cir_unit_detach_source(unit);
}

}  // namespace

bool cir_unit_attach_source(cir_unit_t* unit, cir_source_t* source) {
  if (!unit || !source) {
    OSM_LOG_ASSERT("Invalid parameter (source is null)");
    return false;
  }
  if (unit->source) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach source(%s), [There is already attached source(%s)]",
            cir_source_get_name(source), cir_source_get_name(unit->source));
    return false;
  }
  if (!osm_obj_retain(source, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach source(%s), [It is already released source]",
            cir_source_get_name(source));
    return false;
  }
  unit->source = source;
  OSM_LOG(OSM_LOG_INFO, kTag, "Attached source[%s]", cir_source_get_name(source));
  return true;
}

bool cir_unit_attach_target(cir_unit_t* unit, cir_iface_t* target) {
  if (!unit || !target) {
    OSM_LOG_ASSERT("Invalid parameter (target is null)");
    return false;
  }
  // The target is kept by the source, not by the unit, so a source must be attached first.
  if (!unit->source) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach target(%s), because Not yes attached source",
            cir_iface_get_name(target));
    return false;
  }
  return cir_source_attach_target(unit->source, target);
}

void cir_unit_detach_source(cir_unit_t* unit) {
  if (!unit || !unit->source) return;
  cir_source_t* source = unit->source;
  // Cleared before the release, so code run by the source's teardown finds the unit already
  // detached and a second detach returns early.
  unit->source = nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "Detached source[%s]", cir_source_get_name(source));
  cir_source_release(source);
}

// Must run before the source is detached; afterwards the unit cannot reach the target and this
// does nothing.
void cir_unit_detach_target(cir_unit_t* unit) {
  if (unit && unit->source) cir_source_detach_target(unit->source);
}

const char* cir_unit_get_name(const cir_unit_t* unit) { return unit ? cir_iface_get_name(&unit->iface) : "nil"; }

cir_source_t* cir_unit_get_source(cir_unit_t* unit) { return unit ? unit->source : nullptr; }

cir_iface_t* cir_unit_get_target(cir_unit_t* unit) {
  return unit && unit->source ? cir_source_get_target(unit->source) : nullptr;
}

void cir_unit_init(cir_unit_t* unit, const char* type, const char* name, cir_unit_release_fn release, void* user,
                   cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl) {
  if (!unit) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  cir_iface_init(&unit->iface, type, name, unit_release, user, on_media, on_ctrl);
  unit->source = nullptr;
  unit->release = release;
}

int32_t cir_unit_pull_frame(cir_unit_t* unit, cir_frame_t* frame) {
  if (!unit) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!unit->source) return CIR_ERROR_INVALID_STATUS;
  return cir_source_pull_frame(unit->source, frame);
}

int32_t cir_unit_send_frame(cir_unit_t* unit, cir_frame_t* frame) {
  if (!unit) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  // Unlike a pull, a send without a source is no error, so a unit may run before its output is
  // connected.
  if (!unit->source) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Unit[%s] is not attached source", cir_unit_get_name(unit));
    return CIR_PASS;
  }
  return cir_source_send_frame(unit->source, frame);
}

void cir_unit_super_init(cir_unit_t* unit, const char* type, const char* name, osm_obj_destroy_fn destroy, void* user,
                         cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl) {
  if (!unit) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  cir_iface_init_with_handler(&unit->iface, type, name, destroy, user, on_media, on_ctrl);
  unit->source = nullptr;
  unit->release = nullptr;
}

void cir_unit_super_uninit(cir_unit_t* unit) {
  if (!unit) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  // A plain unit empties itself in its interface's release step.
  if (unit->release || unit->iface.release) {
    // Both fields are tested because a plain unit may have no owner step; its interface still
    // carries unit_release.
    OSM_LOG_ASSERT("Invalid release process");
    return;
  }
  cir_unit_detach_source(unit);
  cir_iface_clear(&unit->iface);
}
