/*
 * A source hands frames from its owner to one attached target and, before that, to the targets of
 * an optional probe. Pushed frames go through the send function, which the audio wrapper also uses
 * after building its frame; pulled frames are filled by the owner's callback and shown to the
 * probe only on success. The target pointer is shared between senders and the owner, so it is read
 * and changed under the spin lock, while calls into the target run outside it. Target, probe and
 * frame zone are each held by a reference that detaching or the destroy function gives back.
 */
#include "media/streams/cir_source.h"

#include <cstring>

#include "media/core/cir_mediaprobe.h"
#include "media/streams/cir_source_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "SRC";

// Zero means "not given", so a caller cannot stamp a frame with time 0 itself.
int64_t media_time_or_now(int64_t media_time) { return media_time != 0 ? media_time : osm_time_get_mono_ns(); }

// Sends a frame built here and gives up the builder's reference.
int32_t send_and_release(cir_source_t* source, cir_frame_t* frame) {
  // The builder's reference is dropped whatever the send returned, so a missing target does not
  // leak the frame.
  const int32_t result = cir_source_send_frame(source, frame);
  cir_frame_release(frame, nullptr, "frame");
  return result;
}

}  // namespace

bool cir_source_attach_mediaprobe(cir_source_t* source, cir_mediaprobe_t* probe) {
  if (!source || !probe || !(cir_mediaprobe_get_place(probe) & CIR_MPROBE_PLACE_OUTPUT)) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  if (source->probe) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach mediaprobe");
    return false;
  }
  // The reference is taken before the pointer is stored; a probe already on its way to destruction
  // refuses it and is never stored.
  if (!cir_mediaprobe_retain(probe)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach mediaprobe[%s] [already released mediaprobe]",
            cir_mediaprobe_get_tag(probe));
    return false;
  }
  source->probe = probe;
  OSM_LOG(OSM_LOG_INFO, kTag, "Attached mediaprobe[%s:%p] to source[%s:%p]", cir_mediaprobe_get_tag(probe),
          static_cast<void*>(probe), source->obj.label, static_cast<void*>(source));
  return true;
}

bool cir_source_attach_target(cir_source_t* source, cir_iface_t* target) {
  if (!source || !target) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  // This early test only spares the retain and release in the common case. The test under the lock
  // below decides, since another attach may come in between.
  if (cir_source_get_target(source)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to attach target, already exist");
    return false;
  }
  if (!osm_obj_retain(target, "dflt-user", "--", __LINE__)) return false;
  {
    osm_spin_guard g(&source->lock);
    if (!source->target) {
      source->target = target;
      return true;
    }
  }
  // Another target was stored first, so the reference taken above is given back, outside the lock.
  osm_obj_release(target, "dflt-user", "--", __LINE__);
  OSM_LOG(OSM_LOG_INFO, kTag, "Failed to attach target, already exist");
  return false;
}

cir_source_t* cir_source_create(osm_zone_t* zone, const char* name, uint32_t media_type, void* owner,
                                cir_source_pull_fn pull, cir_frame_zone_t* frame_zone) {
  // The zeroed memory is relied on: target, probe, lock, SSRC and release callback start as null
  // or 0 and are not set below.
  auto* source = static_cast<cir_source_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_source_t)));
  if (!source) {
    OSM_LOG_ASSERT("Failed to alloc mem for source");
    return nullptr;
  }
  // The frame zone is retained before the object is initialised, so a failure here only has to
  // free the raw memory and the destroy function is not involved.
  if (frame_zone && !osm_obj_retain(frame_zone, "dflt-user", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid frame zone");
    osm_mem_release(source);
    return nullptr;
  }
  char label[32];
  osm_snprintf(label, sizeof(label), "SRC.%s", name ? name : "");
  osm_obj_init(source, label, cir_source_obj_release, source);
  source->owner = owner;
  source->pull = pull;
  source->media_type = media_type;
  source->frame_zone = frame_zone;
  source->origin.kind = CIR_ORIGIN_NONE;
  source->origin.obj = owner;
  OSM_LOG(OSM_LOG_DBG, kTag, "created new source interface name[%s]]", source->obj.label);
  return source;
}

void cir_source_detach_mediaprobe(cir_source_t* source) {
  if (!source || !source->probe) return;
  cir_mediaprobe_t* probe = source->probe;
  // The field is cleared before the reference is dropped, so the source never points at a probe it
  // no longer holds.
  source->probe = nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "Detached mediaprobe[%s]", cir_mediaprobe_get_tag(probe));
  cir_mediaprobe_release(probe);
}

void cir_source_detach_target(cir_source_t* source) {
  if (!source) return;
  cir_iface_t* target;
  {
    // Only the swap happens under the lock. The release can run the target's destroy function,
    // which should not happen while senders spin.
    osm_spin_guard g(&source->lock);
    target = source->target;
    source->target = nullptr;
  }
  // A sender still inside the target holds its own reference.
  if (target) osm_obj_release(target, "dflt-user", "--", __LINE__);
}

cir_frame_zone_t* cir_source_get_frame_zone(cir_source_t* source) { return source ? source->frame_zone : nullptr; }

uint32_t cir_source_get_media_type(const cir_source_t* source) { return source ? source->media_type : 0; }

cir_mediaprobe_t* cir_source_get_mediaprobe(cir_source_t* source) { return source ? source->probe : nullptr; }

const char* cir_source_get_name(const cir_source_t* source) { return source ? source->obj.label : "nil"; }

const cir_origin_t* cir_source_get_origin(const cir_source_t* source) { return source ? &source->origin : nullptr; }

void* cir_source_get_owner(const cir_source_t* source) { return source ? source->owner : nullptr; }

uint32_t cir_source_get_ssrc(const cir_source_t* source) { return source ? source->ssrc : 0; }

cir_iface_t* cir_source_get_target(cir_source_t* source) {
  if (!source) return nullptr;
  // The lock covers the read alone. The returned pointer is good only while the target stays
  // attached or the caller holds a reference of its own; the send function takes one for that
  // reason.
  osm_spin_guard g(&source->lock);
  return source->target;
}

void cir_source_obj_release(void* p) {
  auto* source = static_cast<cir_source_t*>(p);
  // The owner's callback comes first, while target, probe and frame zone are still in place for it
  // to use. The source's own memory goes last because the steps between still read its fields.
  if (source->release) source->release(source);
  cir_source_detach_target(source);
  cir_source_detach_mediaprobe(source);
  cir_frame_zone_t* zone = source->frame_zone;
  source->frame_zone = nullptr;
  if (zone) osm_obj_release(zone, "dflt-user", "--", __LINE__);
  osm_mem_release(source);
}

int32_t cir_source_pull_frame(cir_source_t* source, cir_frame_t* frame) {
  if (!source) {
    OSM_LOG_ASSERT("Invalid parameter(source is null)");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!source->pull) return CIR_ERROR;
  // A null frame is passed on to the callback with SSRC 0. A result other than CIR_OK goes
  // straight back to the caller and the probe sees nothing.
  const int32_t result = source->pull(source->owner, frame ? frame->desc.ssrc : 0, frame);
  if (result != CIR_OK) return result;
  if (source->probe && cir_mediaprobe_has_targets(source->probe)) cir_mediaprobe_notify_targets(source->probe, frame);
  return CIR_OK;
}

void cir_source_release(cir_source_t* source) {
  if (source) osm_obj_release(source, "dflt-user", "--", __LINE__);
}

int32_t cir_source_send_audio_data(cir_source_t* source, const void* samples, uint32_t length, uint32_t sample_rate,
                                   uint32_t samples_per_ch, uint32_t channels, uint32_t sample_type,
                                   int64_t media_time) {
  // Null samples are accepted only with length 0, which gives an audio frame with an empty
  // payload.
  if (!source || (!samples && length > 0)) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_t* frame = cir_frame_create(source->frame_zone, CIR_MEDIA_TYPE_AUDIO, length, "frame");
  if (!frame) {
    OSM_LOG_ASSERT("Failed to alloc mem for frame");
    return CIR_ERROR;
  }
  cir_frame_desc_t* desc = cir_frame_get_desc(frame);
  desc->ssrc = source->ssrc;
  // The flag is added with OR, which keeps format bits already present in the new frame's
  // description.
  desc->format |= CIR_FRAME_FMT_AUDIO;
  desc->u.audio.format.sample_rate = sample_rate;
  desc->u.audio.format.samples_per_ch = samples_per_ch;
  desc->u.audio.format.channels = channels;
  desc->u.audio.format.sample_type = sample_type;
  desc->media_time = media_time_or_now(media_time);
  if (length > 0) memcpy(cir_frame_get_payload(frame), samples, length);
  cir_frame_set_payload_len(frame, length);
  return send_and_release(source, frame);
}

int32_t cir_source_send_frame(cir_source_t* source, cir_frame_t* frame) {
  if (!source) {
    OSM_LOG_ASSERT("Invalid parameter(source is null)");
    return CIR_ERROR_INVALID_VALUE;
  }
  // The probe comes before the target lookup, so its targets receive the frame even when no target
  // is attached and the call ends in CIR_ERROR_INVALID_STATUS.
  if (source->probe && cir_mediaprobe_has_targets(source->probe)) cir_mediaprobe_notify_targets(source->probe, frame);
  // The owner may detach the target meanwhile: the frame goes to the target
  // read under the lock, with a reference of its own for the call.
  cir_iface_t* target;
  {
    osm_spin_guard g(&source->lock);
    target = source->target;
    // A target that refuses the reference is already being destroyed and is treated as absent.
    if (target && !osm_obj_retain(target, "sender", "--", __LINE__)) target = nullptr;
  }
  if (!target) return CIR_ERROR_INVALID_STATUS;
  // The lock is free again here, so the target's callback may itself attach or detach on this
  // source without deadlocking. The origin is passed by address, so a changed origin shows in the
  // next send.
  const int32_t result = cir_iface_on_media(target, &source->origin, frame);
  osm_obj_release(target, "sender", "--", __LINE__);
  return result;
}

void cir_source_set_origin(cir_source_t* source, int32_t kind, void* obj) {
  if (!source) return;
  source->origin.kind = kind;
  source->origin.obj = obj;
}

void cir_source_set_release_cb(cir_source_t* source, cir_source_release_fn release) {
  if (source) source->release = release;
}

void cir_source_set_ssrc(cir_source_t* source, uint32_t ssrc) {
  // This affects audio and raw video frames built afterwards. The send function does not restamp a
  // ready frame.
  if (source) source->ssrc = ssrc;
}
