#include "media/core/cir_event.h"

#include <cstddef>
#include <cstring>

#include "media/core/cir_event_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

const char kTag[] = "cir_event";

cir_event_safety_t* holder_of(void* obj) {
  return reinterpret_cast<cir_event_safety_t*>(static_cast<uint8_t*>(obj) - offsetof(cir_event_safety_t, obj));
}

void holder_finish(cir_event_safety_t* h) {
  void* owner = h->owner;
  h->owner = nullptr;
  if (owner) osm_obj_release(owner, "event_safety", "--", __LINE__);
  osm_mem_release(h);
}

void release_void(void* p) {
  auto* h = static_cast<cir_event_safety_t*>(p);
  h->event.param.ptr = nullptr;
  holder_finish(h);
}

void release_value(void* p) {
  auto* h = static_cast<cir_event_safety_t*>(p);
  h->event.param.raw = 0;
  holder_finish(h);
}

void release_data(void* p) {
  auto* h = static_cast<cir_event_safety_t*>(p);
  osm_obj_t* data = h->event.param.data;
  h->event.param.data = nullptr;
  if (data) osm_obj_release(data, "event_safety", "--", __LINE__);
  holder_finish(h);
}

void release_ova(void* p) {
  auto* h = static_cast<cir_event_safety_t*>(p);
  osm_ova_t* ova = h->event.param.ova;
  h->event.param.ova = nullptr;
  osm_ova_release(ova);
  holder_finish(h);
}

void fill(cir_event_t* ev, uint32_t id, const cir_event_src_t* src, int32_t type) {
  memset(ev, 0, sizeof(*ev));
  ev->id = id;
  if (src) {
    ev->src = *src;
  } else {
    ev->src.kind = CIR_EVENT_SRC_NONE;
    ev->src.obj = nullptr;
  }
  ev->param_type = type;
}

// Posts a filled holder and drops the dispatcher's reference on it.
bool post(osm_evtq_t* q, cir_event_safety_t* h) {
  osm_evtq_dispatch_int_async_with_obj(q, h->event.id, &h->obj);
  osm_obj_release(&h->obj, "dflt-user", "--", __LINE__);
  return true;
}

// Makes the holder and the record; the parameter is set by the caller.
cir_event_safety_t* begin_async(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src, int32_t type,
                                osm_obj_destroy_fn release) {
  if (!q) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  cir_event_safety_t* h = cir_event_safety_create(owner, release);
  if (!h) return nullptr;
  fill(&h->event, id, src, type);
  return h;
}

bool deliver_sync(osm_evtq_t* q, cir_event_t* ev) {
  if (!q) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  osm_evtq_dispatch_int_sync(q, ev->id, ev);
  return true;
}

struct IdName {
  uint32_t id;
  const char* name;
};

const IdName kNames[] = {
    {256, "STREAM_CLASS"},
    {257, "STREAM_OPEN"},
    {258, "STREAM_CLOSE"},
    {259, "STREAM_START"},
    {260, "STREAM_STOP"},
    {261, "STREAM_PAUSE"},
    {262, "STREAM_REQUEST_KEYFRAME"},
    {263, "STREAM_RECEIVED_FIRST_PACKET"},
    {264, "STREAM_REQUEST_SEND_SCP"},
    {265, "STREAM_REPORT_STAT"},
    {266, "STREAM_REPORT_DROPPED_FRAME"},
    {267, "STREAM_AUDIO_CAPTURE_LEVEL_ADJ"},
    {268, "STREAM_AUDIO_BW_CHANGED"},
    {269, "STREAM_AUDIO_PLAY_FINSHED"},
    {270, "STREAM_AUDIO_REPORT_VQE_STAT"},
    {512, "SOURCE_CLASS"},
    {513, "SOURCE_EOF"},
    {514, "SOURCE_END_OF_PLAYING"},
    {515, "SOURCE_STARTED"},
    {516, "SOURCE_STOPPED"},
    {1024, "CORE_CLASS"},
    {1025, "FAILED_DECODING"},
    {1026, "FAILED_ENCODING"},
    {1027, "DROPPED_FRAME"},
    {1028, "RECEIVED_FIRST_PACKET"},
    {1029, "AUDIO_BW_CHANGED"},
    {1030, "AUDIO_PLAY_FINSHED"},
    {1031, "AUDIO_MUTE"},
    {1032, "UPDATE_RTT"},
    {1033, "ATTACHED_STOP"},
    {1034, "SIGNAL_REQUEST_UNSUBSCRIBE_EVENTS"},
    {1035, "IFACE_SIGNAL_REQUEST_OPEN"},
    {1036, "IFACE_SIGNAL_REQUEST_START"},
    {1037, "IFACE_SIGNAL_REQUEST_STOP"},
    {1038, "IFACE_SIGNAL_REQUEST_CLOSE"},
    {1039, "IFACE_SIGNAL_REQUEST_UNSUBSCRIBE_EVENTS"},
    {1040, "FBM_PEI"},
    {1041, "FBM_RRR"},
    {1042, "FBM_MDRR"},
    {1043, "FBM_MDRN"},
    {1044, "FBM_PRETXR"},
    {1045, "FBM_RECEIVED"},
    {1046, "ADD_MEDIAPROBE"},
    {1047, "REMOVE_MEDIAPROBE"},
    {1048, "VQE_CAPTURE_LEVEL_ADJ"},
    {1049, "VQE_RENDER_LEVEL_ADJ"},
    {2048, "AGENT_CLASS"},
    {2049, "AGENT_START"},
    {2050, "AGENT_STOP"},
    {2051, "AGENT_REQUEST_SEND_SCP"},
    {2052, "AGENT_REPORT_STAT"},
    {2053, "AGENT_UPDATED_CCFS_STATUS"},
    {2054, "AGENT_UPDATED_RTT"},
    {4096, "MXTP_CLASS"},
    {4097, "MXTP_TRANS_OPENED"},
    {4098, "MXTP_TRANS_CLOSING"},
    {4099, "MXTP_TRANS_CLOSED"},
    {4100, "MXTP_TRANS_SESS_INCOMING"},
    {4101, "MXTP_TRANS_REPORT_STAT"},
    {4102, "MXTP_SESS_OPENED"},
    {4103, "MXTP_SESS_PAUSED"},
    {4104, "MXTP_SESS_CLOSING"},
    {4105, "MXTP_SESS_CLOSED"},
    {4106, "MXTP_SESS_EXCEPTION"},
    {4107, "MXTP_SESS_REQUESTED_PAUSE"},
    {4108, "MXTP_SESS_REQUESTED_RESUME"},
    {4109, "MXTP_SESS_REPORT_STAT"},
    {0x0FFFFFFF, "UNKNOWN"},
    {0x10000000, "MAX"},
    {0x20000000, "CUSTOM_BEGIN"},
    {0x40000000, "CUSTOM_END"},
    {0x80000000, "RESERVED"},
};

}  // namespace

bool cir_event_dispatch_async_with_data_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                              void* data) {
  cir_event_safety_t* h = begin_async(q, id, owner, src, CIR_EVENT_PARAM_DATA, release_data);
  if (!h) return false;
  // A data object the caller already released cannot travel with the event.
  if (data && !osm_obj_retain(data, "event_safety", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to dispatch event[%s] [reason: already released obj:%p]",
            cir_event_id_name(id), data);
    osm_obj_release(&h->obj, "dflt-user", "--", __LINE__);
    return false;
  }
  h->event.param.data = static_cast<osm_obj_t*>(data);
  return post(q, h);
}

bool cir_event_dispatch_async_with_float_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                               float param) {
  cir_event_safety_t* h = begin_async(q, id, owner, src, CIR_EVENT_PARAM_FLOAT, release_value);
  if (!h) return false;
  h->event.param.f = param;
  return post(q, h);
}

bool cir_event_dispatch_async_with_ova_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                             osm_ova_t* ova) {
  cir_event_safety_t* h = begin_async(q, id, owner, src, CIR_EVENT_PARAM_OVA, release_ova);
  if (!h) return false;
  if (ova && !osm_ova_retain(ova)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to dispatch event[%s] [reason: already released obj:%p]",
            cir_event_id_name(id), static_cast<void*>(ova));
    osm_obj_release(&h->obj, "dflt-user", "--", __LINE__);
    return false;
  }
  h->event.param.ova = ova;
  return post(q, h);
}

bool cir_event_dispatch_async_with_uint32_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                                uint32_t param) {
  cir_event_safety_t* h = begin_async(q, id, owner, src, CIR_EVENT_PARAM_UINT32, release_value);
  if (!h) return false;
  h->event.param.u32 = param;
  return post(q, h);
}

bool cir_event_dispatch_async_with_void_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                              void* param) {
  cir_event_safety_t* h = begin_async(q, id, owner, src, CIR_EVENT_PARAM_VOID, release_void);
  if (!h) return false;
  h->event.param.ptr = param;
  return post(q, h);
}

bool cir_event_dispatch_sync_with_data_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, void* data) {
  cir_event_t ev;
  fill(&ev, id, src, CIR_EVENT_PARAM_DATA);
  ev.param.data = static_cast<osm_obj_t*>(data);
  return deliver_sync(q, &ev);
}

bool cir_event_dispatch_sync_with_float_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, float param) {
  cir_event_t ev;
  fill(&ev, id, src, CIR_EVENT_PARAM_FLOAT);
  ev.param.f = param;
  return deliver_sync(q, &ev);
}

bool cir_event_dispatch_sync_with_ova_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, osm_ova_t* ova) {
  cir_event_t ev;
  fill(&ev, id, src, CIR_EVENT_PARAM_OVA);
  ev.param.ova = ova;
  return deliver_sync(q, &ev);
}

bool cir_event_dispatch_sync_with_uint32_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src,
                                               uint32_t param) {
  cir_event_t ev;
  fill(&ev, id, src, CIR_EVENT_PARAM_UINT32);
  ev.param.u32 = param;
  return deliver_sync(q, &ev);
}

bool cir_event_dispatch_sync_with_void_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, void* param) {
  cir_event_t ev;
  fill(&ev, id, src, CIR_EVENT_PARAM_VOID);
  ev.param.ptr = param;
  return deliver_sync(q, &ev);
}

cir_event_t* cir_event_from_evtq(const osm_evtq_event_t* ev) {
  if (!ev) return nullptr;
  if (ev->data_obj) return &holder_of(ev->data_obj)->event;
  return static_cast<cir_event_t*>(ev->data);
}

const char* cir_event_id_name(uint32_t id) {
  for (const auto& e : kNames)
    if (e.id == id) return e.name;
  return "undef-event-id";
}

cir_event_safety_t* cir_event_safety_create(void* owner, osm_obj_destroy_fn release) {
  auto* h = static_cast<cir_event_safety_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_event_safety_t)));
  if (!h) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  if (owner && !osm_obj_retain(owner, "event_safety", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create event_safety [reason: already released obj:%p]", owner);
    osm_mem_release(h);
    return nullptr;
  }
  osm_obj_init(&h->obj, "event_safety", release, h);
  h->owner = owner;
  return h;
}
