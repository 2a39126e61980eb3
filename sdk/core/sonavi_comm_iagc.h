// The interactive gain control of the audio send stream: the application
// starts it with its current microphone and speaker levels and a level
// handler, gets the engine's recommended levels through that handler, and
// reports the levels its hardware really has. A start made before the audio
// send stream runs waits in the record (one at a time) until the stream
// starts, or is answered with failure at the disconnection.
//
// States: IDLE (no record, nothing waiting), PENDING (a start waits),
// STARTING (record stored, engine asked), RUNNING (the engine's start
// succeeded) until the audio send stream stops.
//
// Threads: the two entries run on the application's thread; the
// processing, the engine's callbacks and the replay run on the engine
// callback queue, which alone changes the pending fields and `iagc` (the
// latter under the record's lock; the level report takes it with a
// reference under that lock).
#pragma once

#include <cstdint>

#include "sdk/core/sonavi_comm.h"

// 1 when the start was queued; its result pair hears once.
uint8_t sonavi_comm_iagc_start(sonavi_comm_t* comm, float mic_level, float spk_level, void* lv_user,
                               sonavi_iagc_level_cb lv_handler, void* result_user, sonavi_result_cb result_handler);
// 1 when the engine took the report (the result pair then hears once); 0
// while no IAGC runs or when the engine refused.
uint8_t sonavi_comm_iagc_inform_hw_level(sonavi_comm_t* comm, int32_t hw_type, float level, void* result_user,
                                         sonavi_result_cb result_handler);

// Engine callback queue.
void _cb_iagc_start_completion(uint8_t failed, void* comm);
void _cb_iagc_recommend_lv(mrl_stream_t* stream, int32_t hw_type, float level, void* comm);
// Replays the waiting start (the audio send stream started). Whether one
// waits, and failing it, are the record's own (sonavi_comm_int.h).
void _sonavi_comm_iagc_replay_pending(sonavi_comm_t* comm);
// Releases and clears the running record (the audio send stream stopped).
void _sonavi_comm_iagc_clear(sonavi_comm_t* comm);
