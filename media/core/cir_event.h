// Engine events: the event record, the event ids with their names, and the
// dispatch functions that post an event (asynchronously, through a holder
// that keeps the owner and a data or pack parameter alive until every
// listener ran) or deliver it synchronously with a record on the caller's
// stack. Listeners read the record with cir_event_from_evtq.
#pragma once

#include <cstdint>

#include "runtime/osm_evtq.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"

enum cir_event_id_e : uint32_t {
  CIR_EVENT_STREAM_CLASS = 256,
  CIR_EVENT_STREAM_OPEN,
  CIR_EVENT_STREAM_CLOSE,
  CIR_EVENT_STREAM_START,
  CIR_EVENT_STREAM_STOP,
  CIR_EVENT_STREAM_PAUSE,
  CIR_EVENT_STREAM_REQUEST_KEYFRAME,
  CIR_EVENT_STREAM_RECEIVED_FIRST_PACKET,
  CIR_EVENT_STREAM_REQUEST_SEND_SCP,
  CIR_EVENT_STREAM_REPORT_STAT,
  CIR_EVENT_STREAM_REPORT_DROPPED_FRAME,
  CIR_EVENT_STREAM_AUDIO_CAPTURE_LEVEL_ADJ,
  CIR_EVENT_STREAM_AUDIO_BW_CHANGED,
  CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED,
  CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT,  // 270

  CIR_EVENT_SOURCE_CLASS = 512,
  CIR_EVENT_SOURCE_EOF,
  CIR_EVENT_SOURCE_END_OF_PLAYING,
  CIR_EVENT_SOURCE_STARTED,
  CIR_EVENT_SOURCE_STOPPED,  // 516

  CIR_EVENT_CORE_CLASS = 1024,
  CIR_EVENT_FAILED_DECODING,
  CIR_EVENT_FAILED_ENCODING,
  CIR_EVENT_DROPPED_FRAME,
  CIR_EVENT_RECEIVED_FIRST_PACKET,
  CIR_EVENT_AUDIO_BW_CHANGED,
  CIR_EVENT_AUDIO_PLAY_FINSHED,
  CIR_EVENT_AUDIO_MUTE,
  CIR_EVENT_UPDATE_RTT,
  CIR_EVENT_ATTACHED_STOP,
  CIR_EVENT_SIGNAL_REQUEST_UNSUBSCRIBE_EVENTS,
  CIR_EVENT_IFACE_SIGNAL_REQUEST_OPEN,
  CIR_EVENT_IFACE_SIGNAL_REQUEST_START,
  CIR_EVENT_IFACE_SIGNAL_REQUEST_STOP,
  CIR_EVENT_IFACE_SIGNAL_REQUEST_CLOSE,
  CIR_EVENT_IFACE_SIGNAL_REQUEST_UNSUBSCRIBE_EVENTS,
  CIR_EVENT_FBM_PEI,
  CIR_EVENT_FBM_RRR,
  CIR_EVENT_FBM_MDRR,
  CIR_EVENT_FBM_MDRN,
  CIR_EVENT_FBM_PRETXR,
  CIR_EVENT_FBM_RECEIVED,
  CIR_EVENT_ADD_MEDIAPROBE,
  CIR_EVENT_REMOVE_MEDIAPROBE,
  CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ,
  CIR_EVENT_VQE_RENDER_LEVEL_ADJ,  // 1049

  CIR_EVENT_AGENT_CLASS = 2048,
  CIR_EVENT_AGENT_START,
  CIR_EVENT_AGENT_STOP,
  CIR_EVENT_AGENT_REQUEST_SEND_SCP,
  CIR_EVENT_AGENT_REPORT_STAT,
  CIR_EVENT_AGENT_UPDATED_CCFS_STATUS,
  CIR_EVENT_AGENT_UPDATED_RTT,  // 2054

  CIR_EVENT_MXTP_CLASS = 4096,
  CIR_EVENT_MXTP_TRANS_OPENED,
  CIR_EVENT_MXTP_TRANS_CLOSING,
  CIR_EVENT_MXTP_TRANS_CLOSED,
  CIR_EVENT_MXTP_TRANS_SESS_INCOMING,
  CIR_EVENT_MXTP_TRANS_REPORT_STAT,
  CIR_EVENT_MXTP_SESS_OPENED,
  CIR_EVENT_MXTP_SESS_PAUSED,
  CIR_EVENT_MXTP_SESS_CLOSING,
  CIR_EVENT_MXTP_SESS_CLOSED,
  CIR_EVENT_MXTP_SESS_EXCEPTION,
  CIR_EVENT_MXTP_SESS_REQUESTED_PAUSE,
  CIR_EVENT_MXTP_SESS_REQUESTED_RESUME,
  CIR_EVENT_MXTP_SESS_REPORT_STAT,  // 4109

  CIR_EVENT_UNKNOWN = 0x0FFFFFFF,
  CIR_EVENT_MAX = 0x10000000,
  CIR_EVENT_CUSTOM_BEGIN = 0x20000000,
  CIR_EVENT_CUSTOM_END = 0x40000000,
  CIR_EVENT_RESERVED = 0x80000000,
};

// Source kinds in use.
enum : int32_t {
  CIR_EVENT_SRC_NONE = 1,
  CIR_EVENT_SRC_MODULE = 2,
  CIR_EVENT_SRC_STREAM = 4,
  CIR_EVENT_SRC_AGENT = 5,
  CIR_EVENT_SRC_MXTP = 6,  // MXTP transports and sessions
};

enum cir_event_param_type_e : int32_t {
  CIR_EVENT_PARAM_VOID = 0,
  CIR_EVENT_PARAM_UINT32 = 1,
  CIR_EVENT_PARAM_FLOAT = 3,
  CIR_EVENT_PARAM_DATA = 5,  // runtime object
  CIR_EVENT_PARAM_OVA = 6,   // argument pack
};

typedef struct cir_event_src {
  int32_t kind;
  void* obj;
} cir_event_src_t;

typedef struct cir_event {
  uint32_t id;
  cir_event_src_t src;
  int32_t param_type;  // cir_event_param_type_e
  union {
    void* ptr;
    uint32_t u32;
    float f;
    osm_obj_t* data;
    osm_ova_t* ova;
    uint64_t raw;
  } param;
} cir_event_t;

// The record a listener received, for either dispatch kind.
cir_event_t* cir_event_from_evtq(const osm_evtq_event_t* ev);

bool cir_event_dispatch_async_with_void_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                              void* param);
bool cir_event_dispatch_async_with_uint32_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                                uint32_t param);
bool cir_event_dispatch_async_with_float_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                               float param);
bool cir_event_dispatch_async_with_data_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                              void* data);
bool cir_event_dispatch_async_with_ova_param(osm_evtq_t* q, uint32_t id, void* owner, const cir_event_src_t* src,
                                             osm_ova_t* ova);

bool cir_event_dispatch_sync_with_void_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, void* param);
bool cir_event_dispatch_sync_with_uint32_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src,
                                               uint32_t param);
bool cir_event_dispatch_sync_with_float_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, float param);
bool cir_event_dispatch_sync_with_data_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, void* data);
bool cir_event_dispatch_sync_with_ova_param(osm_evtq_t* q, uint32_t id, const cir_event_src_t* src, osm_ova_t* ova);

const char* cir_event_id_name(uint32_t id);
