// What the communication core does to all streams of a call at once: the
// grouped pause and resume that hold and unhold use, the statistics upload
// at the disconnection, and the debug-monitor poll.
//
// Threads: the grouped controls and the statistics upload run on the
// engine callback queue (the owners' hold and disconnection tasks), where
// the controls' completions also run; the debug poll runs on the
// application's thread and reaches streams and peers only through the
// record's lock and a reference.
#pragma once

#include <cstdint>

#include "runtime/osm_json.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_dbg_mon.h"

// Which streams a grouped control covers.
enum : uint32_t {
  SONAVI_COMM_STRM_CTRL_TX = 1,  // the own send streams
  SONAVI_COMM_STRM_CTRL_RX = 2,  // the receive streams
};

// The single answer of a grouped control: (user, 1 when every control
// succeeded, else 0).
typedef void (*sonavi_stream_ctrl_cb)(void* user, int32_t success);

// Pauses the streams the flags name (video streams with the video reason,
// audio streams with the audio reason). 1 when every control was issued:
// the handler (may be null) then runs once after the last completion. 0 when
// there was nothing to control or a control was refused: the handler never
// runs, and the streams whose pause was accepted are resumed once it
// completed.
uint8_t sonavi_comm_pause_streams(sonavi_comm_t* comm, uint32_t flags, int32_t audio_reason, int32_t video_reason,
                                  void* result_user, sonavi_stream_ctrl_cb result_handler);
// Resumes them (video reason UNDEFINED, audio reason 0). 1 and 0 as above,
// without any rollback.
uint8_t sonavi_comm_resume_streams(sonavi_comm_t* comm, uint32_t flags, void* result_user,
                                   sonavi_stream_ctrl_cb result_handler);

// Adds the core's own counters ("_kit") to the engine's statistics object
// and posts the whole to the REST server's "/log"; nothing for null.
void sonavi_comm_send_stat(sonavi_comm_t* comm, osm_json_t* stat);

// Application's thread. Refills and returns the record's debug-monitor
// record (valid until the next poll); null after the disconnection, while
// the call's debug monitor is off or the call cannot be held.
sonavi_dbg_mon_info_t* sonavi_comm_get_dbg_mon_info(sonavi_comm_t* comm, mrl_call_t* call);
