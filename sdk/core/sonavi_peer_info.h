// One remote participant of a call or conference as the SDK core knows it:
// identity, media, the engine streams of its video and screen share, the
// statuses the peers share (microphone, camera pause, hold) and a peer video
// the application asked for. A plain reference-counted record with getters
// and setters ("peer-ctx"); no lock: the core changes it on the engine
// callback queue, the Windows interface reads it during an event handler.
#pragma once

#include <cstdint>

#include "runtime/osm_ostr.h"
#include "sdk/core/sonavicore.h"

// An engine stream (a runtime object).
typedef struct mrl_stream mrl_stream_t;

enum : uint32_t {
  SONAVI_PEER_MEDIA_AUDIO = 1,
  SONAVI_PEER_MEDIA_VIDEO = 2,
  SONAVI_PEER_MEDIA_DATA = 4,
  SONAVI_PEER_SUBGRP_NAME_SIZE = 16,
  SONAVI_PEER_SUBGRP_MAX = 100,
};

// Null (assertion) when memory is short.
sonavi_peer_info_t* sonavi_peer_info_create(const char* user_id, const char* service_id, uint32_t media_flags);

uint32_t sonavi_peer_info_get_media_flags(sonavi_peer_info_t* peer);
void sonavi_peer_info_set_media_flags(sonavi_peer_info_t* peer, uint32_t flags);
int32_t sonavi_peer_info_get_media_type(sonavi_peer_info_t* peer);  // flags AND 3

// Null releases the stored stream (the video flag stays); a stream is
// retained, stored and adds the video flag; a failed retain changes nothing.
void sonavi_peer_info_set_video_stream(sonavi_peer_info_t* peer, mrl_stream_t* stream);
mrl_stream_t* sonavi_peer_info_get_video_stream(sonavi_peer_info_t* peer);
void sonavi_peer_info_set_presentation_stream(sonavi_peer_info_t* peer, mrl_stream_t* stream);
mrl_stream_t* sonavi_peer_info_get_presentation_stream(sonavi_peer_info_t* peer);
bool sonavi_peer_info_has_presentation_stream(sonavi_peer_info_t* peer);

// Resolution 0 clears the request.
void sonavi_peer_info_set_video_req(sonavi_peer_info_t* peer, int32_t max_res, osm_ostr_t* subgrp);
int32_t sonavi_peer_info_get_video_req_res(sonavi_peer_info_t* peer);
osm_ostr_t* sonavi_peer_info_get_video_req_subgrp(sonavi_peer_info_t* peer);

void sonavi_peer_info_set_video_pause_status(sonavi_peer_info_t* peer, uint8_t paused, int32_t reason);
bool sonavi_peer_info_get_video_pause_status(sonavi_peer_info_t* peer, uint8_t* paused, int32_t* reason);
void sonavi_peer_info_set_mic_muted(sonavi_peer_info_t* peer, uint8_t muted);
uint8_t sonavi_peer_info_get_mic_muted(sonavi_peer_info_t* peer);
void sonavi_peer_info_set_hold_status(sonavi_peer_info_t* peer, uint8_t on_hold, osm_ostr_t* reason);
bool sonavi_peer_info_get_hold_status(sonavi_peer_info_t* peer, uint8_t* on_hold, const char** reason);

// Replaces the list with `count` values for the caller to fill; null when
// count is 0 or memory is short (the list is then empty).
int32_t* sonavi_peer_info_set_value_list(sonavi_peer_info_t* peer, uint32_t count);
int32_t* sonavi_peer_info_get_value_list(sonavi_peer_info_t* peer, uint32_t* count);

void sonavi_peer_info_set_data_sess_support(sonavi_peer_info_t* peer, uint8_t supported);
uint8_t sonavi_peer_info_get_data_sess_support(sonavi_peer_info_t* peer);

// Copies the first min(count, 100) names; a name that does not fit 16 bytes
// with its terminator leaves its slot as it was.
void sonavi_peer_info_set_subgrp_names(sonavi_peer_info_t* peer, const char (*names)[SONAVI_PEER_SUBGRP_NAME_SIZE],
                                       uint32_t count);
