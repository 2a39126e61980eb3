#include "sdk/core/sonavi_peer_info.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "sdk/core/sonavi_peer_info_int.h"
#include "signalling/proto/sonavi_util.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "peer-ctx";

void peer_destroy(void* arg) {
  auto* p = static_cast<sonavi_peer_info_t*>(arg);
  osm_ostr_release(p->user_id);
  osm_ostr_release(p->service_id);
  osm_obj_release(p->video_stream, kOwner, __FILE__, __LINE__);
  osm_obj_release(p->presentation_stream, kOwner, __FILE__, __LINE__);
  osm_ostr_release(p->hold_reason);
  osm_ostr_release(p->video_req_subgrp);
  osm_mem_release(p->values);
  osm_mem_release(p);
}

const char* text_of(osm_ostr_t* s) {
  const char* t = s ? osm_ostr_get_str(s) : nullptr;
  return t ? t : "";
}

// Stores a retained string object in `slot`, releasing the old one; a failed
// retain stores null.
void replace_ostr(osm_ostr_t** slot, osm_ostr_t* value) {
  osm_ostr_t* old = *slot;
  *slot = value && osm_ostr_retain(value) ? value : nullptr;
  osm_ostr_release(old);
}

bool replace_stream(sonavi_peer_info_t* p, mrl_stream_t** slot, mrl_stream_t* stream, const char* what) {
  if (stream && !osm_obj_retain(stream, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot set %s stream for %s@%s, %s stream(%p) retain failed", what,
            text_of(p->user_id), text_of(p->service_id), what, static_cast<void*>(stream));
    return false;
  }
  mrl_stream_t* old = *slot;
  *slot = stream;
  osm_obj_release(old, kOwner, __FILE__, __LINE__);
  return true;
}

void copy_names(char (*dst)[SONAVI_PEER_SUBGRP_NAME_SIZE], const char (*src)[SONAVI_PEER_SUBGRP_NAME_SIZE],
                uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // An entry without a terminator inside its 16 bytes does not fit.
    if (!memchr(src[i], '\0', SONAVI_PEER_SUBGRP_NAME_SIZE)) continue;
    sonavi_strcpy_checked(dst[i], SONAVI_PEER_SUBGRP_NAME_SIZE, src[i]);
  }
}

}  // namespace

sonavi_peer_info_t* sonavi_peer_info_create(const char* user_id, const char* service_id, uint32_t media_flags) {
  auto* p = static_cast<sonavi_peer_info_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(sonavi_peer_info_t)));
  if (!p) {
    OSM_LOG_ASSERT("cannot allocate peer-ctx");
    return nullptr;
  }
  p->user_id = user_id ? osm_ostr_create_with_str(nullptr, user_id) : nullptr;
  p->service_id = service_id ? osm_ostr_create_with_str(nullptr, service_id) : nullptr;
  if ((user_id && !p->user_id) || (service_id && !p->service_id)) {
    OSM_LOG_ASSERT("cannot allocate peer-ctx");
    osm_ostr_release(p->user_id);
    osm_ostr_release(p->service_id);
    osm_mem_release(p);
    return nullptr;
  }
  p->media_flags = media_flags;
  osm_obj_init(p, kOwner, peer_destroy, p);
  return p;
}

bool sonavi_peer_info_retain(sonavi_peer_info_t* peer) { return osm_obj_retain_default(peer); }
void sonavi_peer_info_release(sonavi_peer_info_t* peer) { osm_obj_release_default(peer); }

const char* sonavi_peer_info_get_user_id(sonavi_peer_info_t* peer) {
  return peer && peer->user_id ? osm_ostr_get_str(peer->user_id) : nullptr;
}

const char* sonavi_peer_info_get_service_id(sonavi_peer_info_t* peer) {
  return peer && peer->service_id ? osm_ostr_get_str(peer->service_id) : nullptr;
}

uint32_t sonavi_peer_info_get_media_flags(sonavi_peer_info_t* peer) { return peer ? peer->media_flags : 0; }
void sonavi_peer_info_set_media_flags(sonavi_peer_info_t* peer, uint32_t flags) {
  if (peer) peer->media_flags = flags;
}
int32_t sonavi_peer_info_get_media_type(sonavi_peer_info_t* peer) {
  return peer ? static_cast<int32_t>(peer->media_flags & 3) : 0;
}

void sonavi_peer_info_set_video_stream(sonavi_peer_info_t* peer, mrl_stream_t* stream) {
  if (!peer) return;
  if (replace_stream(peer, &peer->video_stream, stream, "video") && stream)
    peer->media_flags |= SONAVI_PEER_MEDIA_VIDEO;
}

mrl_stream_t* sonavi_peer_info_get_video_stream(sonavi_peer_info_t* peer) {
  return peer ? peer->video_stream : nullptr;
}

void sonavi_peer_info_set_presentation_stream(sonavi_peer_info_t* peer, mrl_stream_t* stream) {
  if (peer) replace_stream(peer, &peer->presentation_stream, stream, "presentation");
}

mrl_stream_t* sonavi_peer_info_get_presentation_stream(sonavi_peer_info_t* peer) {
  return peer ? peer->presentation_stream : nullptr;
}

bool sonavi_peer_info_has_presentation_stream(sonavi_peer_info_t* peer) {
  return peer && peer->presentation_stream;
}

void sonavi_peer_info_set_video_req(sonavi_peer_info_t* peer, int32_t max_res, osm_ostr_t* subgrp) {
  if (!peer) return;
  peer->video_req_max_res = max_res;
  peer->video_requested = max_res != 0;
  replace_ostr(&peer->video_req_subgrp, subgrp);
}

int32_t sonavi_peer_info_get_video_req_res(sonavi_peer_info_t* peer) {
  return peer && peer->video_requested ? peer->video_req_max_res : 0;
}

osm_ostr_t* sonavi_peer_info_get_video_req_subgrp(sonavi_peer_info_t* peer) {
  return peer ? peer->video_req_subgrp : nullptr;
}

void sonavi_peer_info_set_video_pause_status(sonavi_peer_info_t* peer, uint8_t paused, int32_t reason) {
  if (!peer) return;
  peer->video_paused = paused;
  peer->video_pause_reason = reason;
}

bool sonavi_peer_info_get_video_pause_status(sonavi_peer_info_t* peer, uint8_t* paused, int32_t* reason) {
  if (!peer) return false;
  if (paused) *paused = peer->video_paused;
  if (reason) *reason = peer->video_pause_reason;
  return true;
}

void sonavi_peer_info_set_mic_muted(sonavi_peer_info_t* peer, uint8_t muted) {
  if (peer) peer->mic_muted = muted;
}
uint8_t sonavi_peer_info_get_mic_muted(sonavi_peer_info_t* peer) { return peer ? peer->mic_muted : 0; }

void sonavi_peer_info_set_hold_status(sonavi_peer_info_t* peer, uint8_t on_hold, osm_ostr_t* reason) {
  if (!peer) return;
  peer->on_hold = on_hold;
  replace_ostr(&peer->hold_reason, reason);
}

bool sonavi_peer_info_get_hold_status(sonavi_peer_info_t* peer, uint8_t* on_hold, const char** reason) {
  if (!peer) return false;
  if (on_hold) *on_hold = peer->on_hold;
  if (reason) *reason = peer->hold_reason ? osm_ostr_get_str(peer->hold_reason) : nullptr;
  return true;
}

int32_t* sonavi_peer_info_set_value_list(sonavi_peer_info_t* peer, uint32_t count) {
  if (!peer) return nullptr;
  osm_mem_release(peer->values);
  peer->values = nullptr;
  peer->value_cnt = 0;
  if (count == 0) return nullptr;
  peer->values = static_cast<int32_t*>(osm_mem_malloc(nullptr, 8, sizeof(int32_t) * count));
  if (peer->values) peer->value_cnt = count;
  return peer->values;
}

int32_t* sonavi_peer_info_get_value_list(sonavi_peer_info_t* peer, uint32_t* count) {
  if (count) *count = peer ? peer->value_cnt : 0;
  return peer ? peer->values : nullptr;
}

void sonavi_peer_info_set_data_sess_support(sonavi_peer_info_t* peer, uint8_t supported) {
  if (peer) peer->data_sess_supported = supported;
}
uint8_t sonavi_peer_info_get_data_sess_support(sonavi_peer_info_t* peer) {
  return peer ? peer->data_sess_supported : 0;
}

void sonavi_peer_info_set_subgrp_names(sonavi_peer_info_t* peer, const char (*names)[SONAVI_PEER_SUBGRP_NAME_SIZE],
                                       uint32_t count) {
  if (!peer || (!names && count)) return;
  const uint32_t n = count < SONAVI_PEER_SUBGRP_MAX ? count : SONAVI_PEER_SUBGRP_MAX;
  copy_names(peer->subgrp_names, names, n);
  peer->subgrp_name_cnt = n;
}

void sonavi_peer_info_copy_subgrp_names(sonavi_peer_info_t* peer, sonavi_subgrp_names_t* names) {
  if (!peer || !names) return;
  copy_names(names->names, peer->subgrp_names, peer->subgrp_name_cnt);
  names->count = static_cast<int32_t>(peer->subgrp_name_cnt);
}
