// Shared steps of the coder and RTP flows: node creation on the flow's
// queues and the relay of a node's engine event with the flow as origin.
#pragma once

#include <cstdint>

#include "media/core/cir_event.h"
#include "media/core/cir_module.h"
#include "media/core/cir_types.h"

// A node of the type from the flow's factory (the highest priority of the
// name) on the flow's task queue and, when `with_evtq`, its event queue;
// null when it cannot be made or its init failed, with an assertion line
// naming `what` unless `what` is null (the caller logs its own).
cir_module_t* cir_flow_util_make_node(cir_module_t* flow, const char* name, void* init_arg, bool with_evtq,
                                      const char* what);
// True when the event was posted by `node` (origin kind module).
bool cir_flow_util_event_from(const cir_event_t* ev, const cir_module_t* node);
// Dispatches a copy of the event record synchronously on the flow's event
// queue with the origin replaced by (module, flow); the payload is kept.
bool cir_flow_util_relay_event(cir_module_t* flow, const cir_event_t* ev);

// Opens the line of a video-type encoder flow: a raw-image transcoder feeding
// an RVK encoder made with `tlmode`, run by the flow itself and reporting to
// the flow when done. `what` names the flow in the "already opened"
// assertion. False, with neither node kept, for a missing attribute, a codec
// other than AVC/SVC/RVK3, a line already built or a node that cannot be made.
bool cir_flow_util_build_rvk_encode_line(cir_module_t* flow, cir_media_attr_t* attr, int32_t tlmode,
                                         const char* what, cir_module_t** transcoder, cir_module_t** encoder);

// The RVK encoder node's controls take a record: modify {key, value} (the
// value a number, or a pointer for the layer and class-rate packs), get
// {key, result pointer}. The node's result.
int32_t cir_flow_util_rvk_encoder_modify(cir_module_t* encoder, int32_t key, int64_t value);
int32_t cir_flow_util_rvk_encoder_modify_ptr(cir_module_t* encoder, int32_t key, void* value);
int32_t cir_flow_util_rvk_encoder_get(cir_module_t* encoder, int32_t key, int32_t* result);
