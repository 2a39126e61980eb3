// Media stops: the connectors a media line puts in front of every module and
// at its end. A stop is a unit: its input interface queues the frames that
// arrive (taking a reference on each); its output source is bound to one
// target, the module it feeds (or, for the last stop, the line-output
// target), and presents frames with an origin of kind STOP. The line drains
// its stops one frame at a time with cir_media_stop_run_z. A bypassed stop
// hands frames straight to the next stop, and so does a stop holding a
// SIGNAL frame whose target does not take SIGNAL frames.
//
// Everything but the reference count runs on the line's task queue; adding a
// frame from another thread waits for the push to run there. Log tag "MSTOP".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_media_stop cir_media_stop_t;
typedef struct cir_module cir_module_t;

// A new stop (count 1) named "T.%s" from the part of `name` after its first
// point (the whole name without one), cut to 15 characters, feeding `module`
// (not retained; null for the last stop of a line). Null on failure.
cir_media_stop_t* cir_media_stop_create(const char* name, osm_taskqueue_t* taskq, cir_frame_zone_t* zone,
                                        osm_mempool_t* pack_pool, cir_module_t* module, cir_media_stop_t* next);
// Queues the frame (one reference for the stop); the queue length after the
// push, -1 when the frame could not be queued.
int32_t cir_media_stop_add_frame(cir_media_stop_t* stop, cir_frame_t* frame);
// Hands on the front frame; the number of frames still queued, or -1 when
// the queue was empty (queue-bound).
int32_t cir_media_stop_run_z(cir_media_stop_t* stop);
// Releases every queued frame (queue-bound).
void cir_media_stop_clear_z(cir_media_stop_t* stop);
bool cir_media_stop_set_bypass(cir_media_stop_t* stop, bool bypass);  // always true
bool cir_media_stop_get_bypass(const cir_media_stop_t* stop);
// Binds the stop's output to a target (a module's interface).
bool cir_media_stop_attach_target(cir_media_stop_t* stop, cir_iface_t* target);
// Binds the stop's output to a new target "IF.%s" of the stop's name with the
// callback, user pointer and accept-signal flag.
bool cir_media_stop_attach_callback(cir_media_stop_t* stop, void* user, cir_iface_media_fn callback,
                                    bool accept_signal);
const char* cir_media_stop_get_name(const cir_media_stop_t* stop);  // "nil" for null
cir_media_stop_t* cir_media_stop_get_next(const cir_media_stop_t* stop);
void cir_media_stop_set_next(cir_media_stop_t* stop, cir_media_stop_t* next);
cir_module_t* cir_media_stop_get_module(const cir_media_stop_t* stop);
void* cir_media_stop_get_user(const cir_media_stop_t* stop);  // the module fed; null for a null stop
osm_list_t* cir_media_stop_get_link(cir_media_stop_t* stop);
int32_t cir_media_stop_get_queue_len(const cir_media_stop_t* stop);
// Counters (either out pointer may be null); zeros for a null stop. rx is
// what was queued, tx what was handed on.
void cir_media_stop_get_rx_stat(const cir_media_stop_t* stop, uint32_t* pkts, uint32_t* bytes);
void cir_media_stop_get_tx_stat(const cir_media_stop_t* stop, uint32_t* pkts, uint32_t* bytes);
// Drops one reference (owner "dflt-user"); null is ignored.
void cir_media_stop_release(cir_media_stop_t* stop);
