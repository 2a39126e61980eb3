// Units: the part of a node, flow, media line, media stop or stream that owns
// its input interface and its output source. Whoever consumes the output
// attaches a target to the source; frames sent through the unit reach the
// source's media probe first, then the target's media callback, on the
// caller's thread; a consumer on its own clock pulls through the unit. A
// plain unit (nodes, flows, lines) is freed by the interface's release step;
// a super unit heads a stream, whose destroy function is the object's destroy
// operation and which empties the unit itself (cir_unit_super_uninit).
// Attach and detach run on the owner's task queue and take no lock. Log tag
// "UNIT".
#pragma once

#include "media/core/cir_iface.h"
#include "media/streams/cir_source.h"

typedef struct cir_unit cir_unit_t;
// The owner's release step, run with the unit when its count reaches zero.
typedef void (*cir_unit_release_fn)(cir_unit_t* unit);

struct cir_unit {
  cir_iface_t iface;            // release callback = the unit's own release step
  cir_source_t* source;         // attached output source (retained), or null
  cir_unit_release_fn release;  // owner's release step, or null
};

// Initialises the interface ("%s.%s" of type word and name, or the name, cut
// to 15 characters; accept-signal flag clear) with the unit's own release
// step, which runs the owner's release step and then detaches the source.
// No source is attached yet.
void cir_unit_init(cir_unit_t* unit, const char* type, const char* name, cir_unit_release_fn release, void* user,
                   cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl);
// Initialises a stream's head: `destroy` becomes the object's destroy
// operation, no release step is kept, no source is attached yet.
void cir_unit_super_init(cir_unit_t* unit, const char* type, const char* name, osm_obj_destroy_fn destroy, void* user,
                         cir_iface_media_fn on_media, cir_iface_ctrl_fn on_ctrl);
// For a super unit, from its owner's destroy: detaches the source and empties
// the interface (probe released, callbacks removed). A plain unit is refused
// with the assertion "Invalid release process".
void cir_unit_super_uninit(cir_unit_t* unit);
// References and attaches the output source; false when one is attached.
bool cir_unit_attach_source(cir_unit_t* unit, cir_source_t* source);
void cir_unit_detach_source(cir_unit_t* unit);
// Attaches (and retains) a target on the unit's source; false without a
// source or when the source has a target already.
bool cir_unit_attach_target(cir_unit_t* unit, cir_iface_t* target);
// Drops and releases the target of the unit's source, if any.
void cir_unit_detach_target(cir_unit_t* unit);
cir_iface_t* cir_unit_get_target(cir_unit_t* unit);   // no new reference; null when none
cir_source_t* cir_unit_get_source(cir_unit_t* unit);  // no new reference; null when none
// Sends through the unit's source (cir_source_send_frame); PASS when the
// unit has no source.
int32_t cir_unit_send_frame(cir_unit_t* unit, cir_frame_t* frame);
// Pulls through the unit's source (cir_source_pull_frame);
// ERROR_INVALID_STATUS when the unit has no source.
int32_t cir_unit_pull_frame(cir_unit_t* unit, cir_frame_t* frame);
const char* cir_unit_get_name(const cir_unit_t* unit);  // "nil" for null
