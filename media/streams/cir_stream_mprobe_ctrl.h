// The send streams' media-probe subscription control (stream control 0x1006,
// run on the stream's task queue): subscribes the stream to media-probe
// events on its internal event queue, or removes the subscription, and the
// event handler that places or removes a probe target when ADD_MEDIAPROBE
// (1046) or REMOVE_MEDIAPROBE (1047) arrives. Log tag "S.MPROBE".
//
// While subscribed, the internal event queue holds a reference to the
// stream (the stream is the subscriber's owner): a stream is unsubscribed
// (the control with flag 0) before its owner lets it go.
#pragma once

#include <cstdint>

#include "media/core/cir_iface.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"

enum : uint32_t { CIR_STREAM_CTRL_MPROBE_SUBSCRIBE = 0x1006 };

// Control handler: the pack holds a subscribe flag, a count and that many
// event ids (8-byte slots each). With the flag set the stream's media-probe
// event handler is registered for each id on the stream's internal event
// queue, delivered on the stream's task queue; with it clear the handler is
// removed. 0; ERROR_INVALID_VALUE for a null stream or pack or a count the
// pack cannot hold; ERROR_INVALID_STATUS when the stream has no internal
// event queue.
int32_t cir_stream_mprobe_ctrl_subscribe(cir_stream_t* stream, uint32_t id, osm_ova_t* pack);

// The parameter of a media-probe event: a pack "mprobe_event" holding copies
// of the probe address and key texts (the key may be null) and the target,
// retained by the pack. Null on failure.
osm_ova_t* cir_stream_mprobe_ctrl_event_pack(osm_mempool_t* pool, const char* address, const char* key,
                                             cir_iface_t* target);

// The event handler (user data: the stream): ADD_MEDIAPROBE adds the target
// with the key at the address, REMOVE_MEDIAPROBE removes it; other ids are
// ignored.
void _stream_mprobe_ctrl_on_event(osm_evtq_event_t* event);

// ---- from the stream base -------------------------------------------------
// Provided by the stream module; called on the stream's task queue.

osm_evtq_t* cir_stream_get_internal_evtq(cir_stream_t* stream);
osm_taskqueue_t* cir_stream_get_taskqueue(cir_stream_t* stream);
bool cir_stream_mprobe_add_target_z(cir_stream_t* stream, const char* address, const char* key, cir_iface_t* target);
bool cir_stream_mprobe_remove_target_z(cir_stream_t* stream, const char* address, cir_iface_t* target);
