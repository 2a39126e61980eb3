#include "media/streams/cir_stream_mprobe_ctrl.h"

#include <cstring>

#include "media/core/cir_event.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "S.MPROBE";

// A pack has 127 slots: the flag and the count leave 125 for ids.
const uint64_t kMaxIds = OSM_OVA_AREA_SIZE / OSM_OVA_SLOT_SIZE - 3;

}  // namespace

void _stream_mprobe_ctrl_on_event(osm_evtq_event_t* event) {
  const cir_event_t* e = cir_event_from_evtq(event);
  auto* stream = static_cast<cir_stream_t*>(event ? event->user_data : nullptr);
  if (!e || !stream || (e->id != CIR_EVENT_ADD_MEDIAPROBE && e->id != CIR_EVENT_REMOVE_MEDIAPROBE)) return;
  if (e->param_type != CIR_EVENT_PARAM_OVA || !e->param.ova) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameter of %s (type %d)", cir_event_id_name(e->id), e->param_type);
    return;
  }
  // Every listener of the event reads the pack from its start.
  osm_ova_t* args = osm_ova_dup(nullptr, e->param.ova);
  if (!args) {
    OSM_LOG_ASSERT("Failed to create ova");
    return;
  }
  const auto* address = osm_ova_next_as<const char*>(args);
  const auto* key = osm_ova_next_as<const char*>(args);
  auto* target = osm_ova_next_as<cir_iface_t*>(args);
  if (!address) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameter of %s (no address)", cir_event_id_name(e->id));
  } else if (e->id == CIR_EVENT_ADD_MEDIAPROBE) {
    const bool done = cir_stream_mprobe_add_target_z(stream, address, key, target);
    OSM_LOG(OSM_LOG_INFO, kTag, "add mediaprobe target[%s] at [%s] key[%s]: %s", cir_iface_get_name(target), address,
            key ? key : "null", done ? "done" : "failed");
  } else {
    const bool done = cir_stream_mprobe_remove_target_z(stream, address, target);
    OSM_LOG(OSM_LOG_INFO, kTag, "remove mediaprobe target[%s] at [%s]: %s", cir_iface_get_name(target), address,
            done ? "done" : "failed");
  }
  osm_ova_release(args);
}

osm_ova_t* cir_stream_mprobe_ctrl_event_pack(osm_mempool_t* pool, const char* address, const char* key,
                                             cir_iface_t* target) {
  if (!address) {
    OSM_LOG_ASSERT("Invalid parameter");
    return nullptr;
  }
  osm_ova_t* pack = osm_ova_create(pool, 1, "mprobe_event");
  if (!pack) {
    OSM_LOG_ASSERT("Failed to create ova");
    return nullptr;
  }
  osm_ova_put_bytes(pack, address, static_cast<int32_t>(strlen(address) + 1));
  if (key)
    osm_ova_put_bytes(pack, key, static_cast<int32_t>(strlen(key) + 1));
  else
    osm_ova_put<const char*>(pack, nullptr);
  if (target)
    osm_ova_put_obj(pack, target);
  else
    osm_ova_put<cir_iface_t*>(pack, nullptr);
  return pack;
}

int32_t cir_stream_mprobe_ctrl_subscribe(cir_stream_t* stream, uint32_t /*id*/, osm_ova_t* pack) {
  if (!stream || !pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR_INVALID_VALUE;
  }
  osm_evtq_t* evtq = cir_stream_get_internal_evtq(stream);
  if (!evtq) {
    OSM_LOG(OSM_LOG_MIN, kTag, "No internal event queue");
    return CIR_ERROR_INVALID_STATUS;
  }
  osm_taskqueue_t* taskq = cir_stream_get_taskqueue(stream);
  const uint64_t subscribe = osm_ova_next(pack);
  const uint64_t count = osm_ova_next(pack);
  if (count > kMaxIds) {
    OSM_LOG_ASSERT("Invalid event count(%llu)", static_cast<unsigned long long>(count));
    return CIR_ERROR_INVALID_VALUE;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const auto event_id = static_cast<uint32_t>(osm_ova_next(pack));
    if (subscribe)
      osm_evtq_regist_int_with_taskq(evtq, stream, event_id, _stream_mprobe_ctrl_on_event, stream, taskq);
    else
      osm_evtq_unregist_int(evtq, stream, event_id, _stream_mprobe_ctrl_on_event);
    OSM_LOG(OSM_LOG_DBG, kTag, "%s media probe event %s", subscribe ? "subscribe" : "unsubscribe",
            cir_event_id_name(event_id));
  }
  return CIR_OK;
}
