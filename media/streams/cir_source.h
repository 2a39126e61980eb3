// Sources: a unit's output side, a reference-counted runtime object holding
// the attached target, a media probe and the frame zone frames are built
// from (each retained). Frames pushed through a source reach its probe's
// targets first, then the target's media callback on the caller's thread;
// the origin record passed with them is the source's own (set by its owner).
// A consumer that plays out on its own clock pulls instead: the source asks
// its owner's pull callback to fill the frame. The wrapping operations build
// a frame from raw audio (here), a raw I420 image or a received RTP packet
// (cir_source_wrap.h), send it and release it.
// Nothing here locks: attach and detach run on the owner's task queue. Log
// tag "SRC".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "runtime/osm_mem.h"

typedef struct cir_source cir_source_t;

// Pull callback: (owner, SSRC of the frame asked for, frame to fill) -> result.
typedef int32_t (*cir_source_pull_fn)(void* owner, uint32_t ssrc, cir_frame_t* frame);
// Release callback, run first when the source is destroyed.
typedef void (*cir_source_release_fn)(cir_source_t* source);

// A new source (count 1) from the zone (null: no zone), labelled "SRC.%s",
// of the media type, retaining the frame zone (which may be null); its
// origin record is {NONE, owner} until the owner sets it. Null on failure.
cir_source_t* cir_source_create(osm_zone_t* zone, const char* name, uint32_t media_type, void* owner,
                                cir_source_pull_fn pull, cir_frame_zone_t* frame_zone);
void cir_source_release(cir_source_t* source);  // null is ignored
bool cir_source_attach_target(cir_source_t* source, cir_iface_t* target);
void cir_source_detach_target(cir_source_t* source);
cir_iface_t* cir_source_get_target(cir_source_t* source);  // no new reference
// The probe must carry the output place; one probe per source.
bool cir_source_attach_mediaprobe(cir_source_t* source, cir_mediaprobe_t* probe);
void cir_source_detach_mediaprobe(cir_source_t* source);
cir_mediaprobe_t* cir_source_get_mediaprobe(cir_source_t* source);  // no new reference
// Probe targets first, then the target: its result, ERROR_INVALID_STATUS
// without a target, ERROR_INVALID_VALUE for a null source.
int32_t cir_source_send_frame(cir_source_t* source, cir_frame_t* frame);
// The owner's pull callback with (owner, the frame's SSRC, frame); on 0 the
// probe's targets get the filled frame. ERROR without a pull callback.
int32_t cir_source_pull_frame(cir_source_t* source, cir_frame_t* frame);
// An AUDIO frame "frame" from the source's frame zone holding a copy of the
// samples, with the source's SSRC, the audio format and the media time (0:
// now), sent and released. The send result; ERROR when no frame can be made.
int32_t cir_source_send_audio_data(cir_source_t* source, const void* samples, uint32_t length, uint32_t sample_rate,
                                   uint32_t samples_per_ch, uint32_t channels, uint32_t sample_type,
                                   int64_t media_time);
// The owner's release callback (none after creation).
void cir_source_set_release_cb(cir_source_t* source, cir_source_release_fn release);
void cir_source_set_origin(cir_source_t* source, int32_t kind, void* obj);
const cir_origin_t* cir_source_get_origin(const cir_source_t* source);
void cir_source_set_ssrc(cir_source_t* source, uint32_t ssrc);
uint32_t cir_source_get_ssrc(const cir_source_t* source);
uint32_t cir_source_get_media_type(const cir_source_t* source);
cir_frame_zone_t* cir_source_get_frame_zone(cir_source_t* source);  // no new reference
void* cir_source_get_owner(const cir_source_t* source);
const char* cir_source_get_name(const cir_source_t* source);  // "nil" for null
// Destroy function: the release callback, then the target, the probe and the
// frame zone are released and the memory freed. Not called directly.
void cir_source_obj_release(void* source);
