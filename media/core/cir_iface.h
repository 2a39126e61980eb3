// Module interfaces: the input side of every unit of the engine (streams,
// nodes, flows, media lines, media stops and targets all begin with one).
//
// An interface names its unit, holds the media callback that receives frames,
// the owner's control callback, the user data, the flag that says whether the
// owner takes SIGNAL frames, and an optional media probe that taps every frame
// arriving there. It is the runtime object whose count decides the unit's
// life: its destroy runs the owner's release callback, drops the probe and
// frees the memory, which therefore is one runtime memory block headed by the
// interface. Frames arrive on the owner's task queue. Log tag "IFACE".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_obj.h"

typedef struct cir_mediaprobe cir_mediaprobe_t;
typedef struct cir_iface cir_iface_t;

// Who sent a frame: the second argument of every media callback points at
// one of these. A source presents its own record (set by its owner), a media
// stop presents kind STOP with itself, a media probe kind PROBE with the key
// text of the receiving target.
enum cir_origin_kind_e : int32_t {
  CIR_ORIGIN_NONE = 1,
  CIR_ORIGIN_MODULE = 2,
  CIR_ORIGIN_STOP = 3,
  CIR_ORIGIN_STREAM = 4,
  CIR_ORIGIN_AGENT = 5,
  CIR_ORIGIN_PROBE = 7,
};

typedef struct cir_origin {
  int32_t kind;  // cir_origin_kind_e
  void* obj;
} cir_origin_t;

// (user data, sender, frame) -> engine result. The frame is lent: a callback
// that keeps it takes its own reference.
typedef int32_t (*cir_iface_media_fn)(void* user, const cir_origin_t* sender, cir_frame_t* frame);
// The owner's control entry: (user data, control id, argument record).
typedef int32_t (*cir_iface_ctrl_fn)(void* user, uint32_t id, void* args);
typedef void (*cir_iface_release_fn)(cir_iface_t* iface);

struct cir_iface {
  osm_obj_t obj;  // label "%s.%s" of type word and name (or the name) cut to 15
  cir_iface_media_fn on_media;
  cir_iface_ctrl_fn on_ctrl;
  void* user;
  uint8_t accept_signal;         // the owner takes SIGNAL frames here; read by senders only
  cir_mediaprobe_t* probe;       // tap of the input (retained), or null
  cir_iface_release_fn release;  // run first when the interface is destroyed
};

// Fills the fields of an interface that heads a runtime memory block:
// reference count 1, no probe, accept-signal flag clear, destroy
// cir_iface_obj_release.
void cir_iface_init(cir_iface_t* iface, const char* type, const char* name, cir_iface_release_fn release, void* user,
                    cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl);
// As cir_iface_init, but `destroy` becomes the object's destroy function and
// no release callback is kept: the owner's destroy empties the interface
// (cir_iface_clear) and frees the memory itself.
void cir_iface_init_with_handler(cir_iface_t* iface, const char* type, const char* name, osm_obj_destroy_fn destroy,
                                 void* user, cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl);
// Delivers a frame: the probe's targets first (when it has any), then the
// media callback; -99 without a media callback.
int32_t cir_iface_on_media(cir_iface_t* iface, const cir_origin_t* sender, cir_frame_t* frame);
// Attaches a probe to the input (one per interface); true when attached.
bool cir_iface_attach_mediaprobe(cir_iface_t* iface, cir_mediaprobe_t* probe);
// Releases the probe and empties the callbacks, user data and release callback.
void cir_iface_clear(cir_iface_t* iface);
const char* cir_iface_get_name(const cir_iface_t* iface);  // "nil" for null
// Destroy function of interfaces made by cir_iface_init; not called directly.
void cir_iface_obj_release(void* iface);

typedef struct cir_stream cir_stream_t;

// The frame to keep beyond the current call: a frame without a pool buffer
// (its bytes belong to the caller) is duplicated into `zone` (a stream passes
// its frame zone); any other frame is retained. The caller owns one reference
// of the result; null when neither works.
cir_frame_t* cir_iface_keep_frame(cir_frame_zone_t* zone, cir_frame_t* frame);
