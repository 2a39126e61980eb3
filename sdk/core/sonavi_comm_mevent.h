// The engine call's media events turned into the communication record's
// stream bookkeeping and the application's events: which own streams run,
// which peer sends which video and screen share, whether a peer paused its
// video, and what waited for a stream to start (pended media controls, an
// audio pause, an IAGC start, a screen-share answer).
//
// Threads: everything here runs on the engine callback queue "mrl-cbq",
// one event at a time, except sonavi_comm_get_video_send_paused (any
// thread). The stream references and the peers' stream links change under
// the record's lock, for the readers on other threads.
#pragma once

#include <cstdint>

#include "runtime/osm_ostr.h"
#include "sdk/core/sonavi_comm.h"

typedef struct mrl_call_mevt_data mrl_call_mevt_data_t;

// Why a video is paused, as the application sees it.
enum sonavi_video_pause_reason_e : int32_t {
  SONAVI_VIDEO_PAUSE_REASON_BY_USER = 0,
  SONAVI_VIDEO_PAUSE_REASON_BY_INTERRUPT = 1,
  SONAVI_VIDEO_PAUSE_REASON_UNDEFINED = 2,
  SONAVI_VIDEO_PAUSE_REASON_INTERNAL = 3,
  SONAVI_VIDEO_PAUSE_REASON_ENABLE_VIDEO_RESPONSE = 4,
  SONAVI_VIDEO_PAUSE_REASON_CAMERA_INACTIVE = 5,
  SONAVI_VIDEO_PAUSE_REASON_HOLD = 6,
};

// The engine's pause reason kept for 0, 1 and 3 to 6; UNDEFINED otherwise.
int32_t sonavi_video_pause_reason_from_mrl(uint32_t reason);
// "unknown-vid-pause-reason" outside 0 to 6.
const char* sonavi_video_pause_reason_str(int32_t reason);

// Processes one media event of the engine call.
void sonavi_comm_handler_mevent(sonavi_comm_t* comm, mrl_call_mevt_data_t* mevt);

// Links a received video stream to the peer named by its source ids.
void _register_mstream(sonavi_comm_t* comm, mrl_stream_t* stream);
// Unlinks it when it is that peer's current video stream.
void _unregister_mstream(sonavi_comm_t* comm, mrl_stream_t* stream);
// Unlinks whatever video stream the peer has.
void sonavi_comm_remove_rx_video_ctx(sonavi_comm_t* comm, osm_ostr_t* userid, osm_ostr_t* svc_id);
// Records a peer's video pause (paused 1, the engine's reason) or resume
// (paused 0) for the peer's current video stream and fires PEER_UPDATED
// when the state changed.
void _update_peer_pause_resume_state_by_mstream(sonavi_comm_t* comm, mrl_stream_t* stream, uint8_t paused,
                                                uint32_t reason);

// 1 while the own video send stream is paused; 0 after the disconnection
// or without that stream. Any thread.
uint8_t sonavi_comm_get_video_send_paused(sonavi_comm_t* comm);
